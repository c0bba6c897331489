// A typed query's words and quoted phrases, the words too common to search for, and
// whether a book lies in a search's scope.
import { OT_COUNT, fold } from './text.js';

function terms(q) {
  const phrases = [];
  const rest = fold(String(q).toLowerCase()).replace(/["\u201c\u201d]([^"\u201c\u201d]*)["\u201c\u201d]/g, (_, p) => {
    p = p.toLowerCase().trim();
    if (p) phrases.push(p);
    return ' ';
  });
  const words = [];
  for (const raw of rest.split(/\s+/)) {
    const w = raw.toLowerCase().replace(/[^a-z']/g, '');
    if (w.length >= 2 || w === 'a' || w === 'i') words.push(w);
  }
  return { phrases, words };
}

function inScope(b, scope) {
  if (scope === 'ot') return b < OT_COUNT;
  if (scope === 'nt') return b >= OT_COUNT;
  if (scope === 'all' || scope === undefined || scope === null || scope === '') return true;
  return b === +scope;
}

const STOP = new Set(('a an and are as at be been but by can could did do does doing for from had has have how i if in into is it its ' +
  'me my of on or our should so than that the their them then there these they this those to was we were what when where which ' +
  'who whom why will with would you your about bible say says said tell explain mean means verse verses scripture scriptures ' +
  "god's give list find show please some any story stories passage passages book books chapter chapters").split(' '));

export { STOP, inScope, terms };
