// The curated topics: for everyday questions (worry, grief, marriage, loneliness …) the
// passages a pastor would turn to first, found by the words people type. They come before
// the ranked verses; the topical index only knows the King James words ("careful" for
// worry), so a question in today's words would miss them. The first key names the topic in
// the sources.
import { chapterOf, exactBook, parseRef } from './text.js';
import { STOP } from './terms.js';
import { ASK } from './rank.js';

const TOPIC_LIST = [
  ['worry worried worrying anxiety anxious stress stressed overwhelmed nervous panic panicking', 'Matthew 6:25-34; Philippians 4:6-7; 1 Peter 5:7; Psalms 55:22; John 14:27'],
  ['fear afraid scared courage brave frightened terrified', 'Isaiah 41:10; 2 Timothy 1:7; Psalms 23:4; Joshua 1:9; Psalms 56:3'],
  ['love loving', '1 Corinthians 13:4-7; John 3:16; 1 John 4:7-8; John 13:34-35; Romans 8:38-39'],
  ['hope hopeless hopeful', 'Jeremiah 29:11; Romans 15:13; Romans 8:28; Hebrews 11:1; Lamentations 3:22-23'],
  ['forgive forgiveness forgiving forgiven', 'Ephesians 4:32; Matthew 6:14-15; Colossians 3:13; 1 John 1:9; Matthew 18:21-22'],
  ['strength strong weak weakness', 'Philippians 4:13; Isaiah 40:31; 2 Corinthians 12:9; Psalms 46:1'],
  ['grief grieving death dying loss mourning funeral comfort|passed away|heartbroken|bereaved|bereavement', 'Matthew 5:4; Psalms 34:18; John 11:25-26; Revelation 21:4; 2 Corinthians 1:3-4'],
  ['peace calm', 'John 14:27; Philippians 4:7; Isaiah 26:3; Romans 5:1'],
  ['faith believe belief doubt doubts doubting', 'Hebrews 11:1; Hebrews 11:6; Romans 10:17; Ephesians 2:8-9; Mark 11:22-24'],
  ['prayer pray praying prayers', 'Matthew 6:9-13; 1 Thessalonians 5:16-18; James 5:16; Philippians 4:6'],
  ['money wealth rich riches greed debt tithe tithing giving generosity', '1 Timothy 6:10; Matthew 6:24; Hebrews 13:5; Proverbs 22:7; Matthew 6:19-21; Malachi 3:10; 2 Corinthians 9:7'],
  ['anger angry rage temper', 'Ephesians 4:26; James 1:19-20; Proverbs 15:1'],
  ['marriage married husband wife divorce', 'Genesis 2:24; Ephesians 5:25; Mark 10:9; Hebrews 13:4'],
  ['patience patient waiting', 'James 1:3-4; Isaiah 40:31; Romans 12:12; Galatians 6:9'],
  ['salvation saved eternal', 'Romans 10:9; Ephesians 2:8-9; John 14:6; Acts 4:12; Romans 6:23'],
  ['heaven', 'John 14:2-3; Revelation 21:4; Philippians 3:20'],
  ['wisdom decision decisions guidance', 'James 1:5; Proverbs 3:5-6; Proverbs 9:10; Psalms 119:105; Psalms 32:8'],
  ['children kids parents parenting teenager teenage toddler', 'Proverbs 22:6; Ephesians 6:1-4; Exodus 20:12'],
  ['joy happy happiness', 'Nehemiah 8:10; Psalms 16:11; James 1:2; Romans 15:13'],
  ['kindness neighbor neighbour compassion', 'Micah 6:8; Ephesians 4:32; Galatians 5:22-23; Matthew 22:37-39'],
  ['pride proud humble humility', 'Proverbs 16:18; James 4:6; Philippians 2:3; Micah 6:8'],
  ['lonely loneliness alone isolated', 'Deuteronomy 31:6; Hebrews 13:5; Psalms 68:6; Matthew 28:20'],
  ['temptation tempted', '1 Corinthians 10:13; James 1:12-13; Matthew 26:41'],
  ['sin sins sinner', 'Romans 3:23; 1 John 1:9; Romans 6:23'],
  ['work job career laziness lazy boss', 'Colossians 3:23; Proverbs 16:3; 2 Thessalonians 3:10'],
  ['grace mercy', 'Ephesians 2:8-9; 2 Corinthians 12:9; Titus 2:11; Lamentations 3:22-23'],
  ['healing heal sick sickness illness cancer chemotherapy', 'James 5:14-15; Jeremiah 17:14; Psalms 147:3'],
  ['trust', 'Proverbs 3:5-6; Psalms 56:3; Jeremiah 17:7'],
  ['thankful thanks gratitude grateful thanksgiving', '1 Thessalonians 5:18; Psalms 107:1; Colossians 3:17'],
  ['creation created creator', 'Genesis 1:1; John 1:1-3; Psalms 19:1; Colossians 1:16'],
  ['|holy spirit|holy ghost', 'John 14:26; Acts 1:8; Galatians 5:22-23'],
  ['depression depressed sad sadness discouraged despair worthless miserable', 'Psalms 34:18; Psalms 42:11; Isaiah 41:10; Matthew 11:28-30'],
  ['tired weary exhausted burnout|worn out|giving up|give up', 'Matthew 11:28-30; Isaiah 40:29-31'],
  ['gossip tongue lying slander', 'James 3:5-6; Proverbs 18:21; Ephesians 4:29; Proverbs 16:28'],
  // beyond the first table: words families use that none of the above holds
  ['guilt guilty ashamed shame regret regrets', '1 John 1:9; Psalms 103:12; Romans 8:1; Psalms 32:5; Isaiah 1:18'],
  ['sleep insomnia sleepless|lying awake|can t sleep|cannot sleep', 'Psalms 4:8; Psalms 127:2; Proverbs 3:24; Psalms 121:3-4'],
  ['betrayal betrayed betray', 'Psalms 55:12-14; Psalms 41:9; Romans 12:19; Matthew 5:44'],
  ['jealousy jealous envy envious comparing', 'Proverbs 14:30; James 3:16; Galatians 5:26; 1 Corinthians 13:4'],
  ['revenge vengeance avenge retaliate|get back at|get even', 'Romans 12:17-21; Proverbs 20:22; Matthew 5:38-39'],
  ['enemies enemy persecuted persecution|hate me|hate us|hates me', 'Matthew 5:44; Luke 6:27-28; Romans 12:20; Proverbs 25:21'],
  ['argue arguing argument arguments quarrel quarrelling conflict fighting rude|get along', 'Romans 12:18; Proverbs 15:1; James 1:19-20; Matthew 5:9; Proverbs 17:14'],
  ['family families siblings relatives|in law|haven t spoken', 'Psalms 133:1; Colossians 3:13; Matthew 5:23-24; 1 Timothy 5:8; Romans 12:18'],
  ['friend friends friendship', 'Proverbs 17:17; Proverbs 18:24; John 15:13; Ecclesiastes 4:9-10; Proverbs 27:17'],
  ['insecure ugly appearance|self esteem|self worth|the way i look', 'Psalms 139:13-14; 1 Samuel 16:7; Ephesians 2:10; Matthew 10:29-31; 1 Peter 3:3-4'],
  ['purpose calling future uncertain uncertainty|god s will', 'Jeremiah 29:11; Proverbs 3:5-6; Proverbs 16:9; Romans 12:2; Ephesians 2:10'],
  ['addiction addicted alcohol alcoholic drunk drunkenness drinking gambling drugs|drinks too much', '1 Corinthians 10:13; Ephesians 5:18; 1 Corinthians 6:12; Proverbs 20:1; Romans 6:14'],
  ['lust pornography porn purity adultery', 'Matthew 5:28; 1 Corinthians 6:18-20; 2 Timothy 2:22; Job 31:1; Psalms 119:9'],
  ['bully bullied bullying teased|picked on', 'Psalms 27:1; Romans 12:21; Matthew 5:11-12; Deuteronomy 31:6; 1 Peter 3:9'],
  ['unemployed unemployment jobless bills rent|lost my job|laid off|provide for', 'Philippians 4:19; Matthew 6:31-33; Psalms 37:25; Hebrews 13:5'],
  ['pregnant pregnancy miscarriage infertility infertile|trying for a baby|having a baby', 'Psalms 139:13-16; Psalms 127:3; 1 Samuel 1:27; Jeremiah 1:5'],
  ['elderly retired retirement|old age|getting old|growing old', 'Isaiah 46:4; Psalms 92:14; Psalms 71:9; Proverbs 16:31; 1 Timothy 5:4'],
  ['suffering suffer pain trials hardship|hard times|life is hard', 'Romans 8:18; Romans 8:28; 2 Corinthians 4:17; James 1:2-4; 1 Peter 5:10'],
  ['abuse abused abusive trauma', 'Psalms 34:18; Psalms 147:3; Isaiah 61:1; Psalms 9:9; Psalms 27:10'],
  ['suicide suicidal|kill myself|end my life|self harm', 'Psalms 34:18; Psalms 42:11; Jeremiah 29:11; Deuteronomy 31:8; Matthew 11:28'],
  ['church churches fellowship', 'Hebrews 10:24-25; Acts 2:42; 1 Corinthians 1:10; Ephesians 4:3; 1 Corinthians 12:27'],
  ['wayward prodigal backsliding|walked away|stopped going', 'Luke 15:20; Luke 15:4-7; 2 Peter 3:9; Proverbs 22:6'],
  ['poor poverty needy homeless hungry', 'Proverbs 19:17; Matthew 25:35-40; Proverbs 14:31; James 2:15-16; 1 John 3:17'],
  ['honest honesty truth lie lies cheat cheating', 'Proverbs 12:22; Exodus 20:16; Colossians 3:9; Ephesians 4:25; Proverbs 11:1'],
  ['stranger strangers hospitality refugees immigrants foreigners', 'Hebrews 13:2; Leviticus 19:34; Matthew 25:35; Romans 12:13'],
  ['judging judgmental judgemental|judge others|judge other', 'Matthew 7:1-5; Luke 6:37; Romans 14:13; James 4:12'],
  ['swearing cursing|bad language', 'Ephesians 4:29; Colossians 3:8; James 3:10; Psalms 141:3; Matthew 12:36'],
  ['criticism criticised criticized correction', 'Proverbs 12:1; Proverbs 15:31-32; Proverbs 9:8-9; 1 Peter 2:23'],
  ['exam exams studying homework school university college', 'Colossians 3:23; Proverbs 16:3; James 1:5; Philippians 4:6-7'],
  ['unbeliever unbelieving dating boyfriend girlfriend|doesn t share', '2 Corinthians 6:14; 1 Corinthians 7:39; 1 Corinthians 7:13-14'],
  ['religions|only way|other gods', 'John 14:6; Acts 4:12; 1 Timothy 2:5; John 10:9'],
  ['content contentment comparing|what i have', 'Philippians 4:11-13; Hebrews 13:5; 1 Timothy 6:6-8'],
  ['pets pet animals', 'Proverbs 12:10; Psalms 36:6; Matthew 10:29; Psalms 145:9'],
  ['sabbath', 'Exodus 20:8-11; Mark 2:27; Hebrews 4:9-10'],
  ['tattoo tattoos piercing piercings', 'Leviticus 19:28; 1 Corinthians 6:19-20; 1 Samuel 16:7; 1 Corinthians 10:31'],
  ['baptism baptized baptised baptize', 'Acts 2:38; Matthew 28:19; Mark 16:16; Romans 6:3-4'],
  ['distant|far away|far from god|where is god|feel god', 'Psalms 139:7-10; James 4:8; Psalms 145:18; Acts 17:27'],
];

// Keys are single words, or phrases after a "|" (a row of phrases only starts with one),
// in the question's own form: lower case, a space for anything but a letter ("can t").
const TOPICS = TOPIC_LIST.map(([keys, passages]) => {
  const [words, ...phrases] = keys.split('|');
  return { keys: words.split(' ').filter(Boolean).concat(phrases), passages: passages.split('; ').map(parseRef) };
});

const MAX_TOPICS = 3;
const TOPIC_QUESTION_LINES = 14;     // a question with curated topics gets this many lines at most
const CURATED_LINES = 11; // of them the topics' passages
const SEARCH_MIN = 3;   // and the ranked verses at least these

// A question as keys are written, with a space at each end.
const keyForm = (q) => ' ' + String(q).toLowerCase().replace(/[^a-z]+/g, ' ').trim() + ' ';

// The curated topics a question names, in the table's order: a key as a whole word, or
// with an "s" after it. The words of a phrase found are not keys of their own ("lying
// awake" is about sleep, not about lying).
function curatedTopics(query) {
  // a book's name written as a name ("Which land did Job live in?") is no key
  const q = String(query).replace(/([^.?!\s]\s+)([A-Z][a-z]+)/g, (m, a, w) => (exactBook(w) ? a + ' ' : m));
  const s = keyForm(q);
  const has = (t, k) => t.includes(' ' + k + ' ') || t.includes(' ' + k + 's ');
  let words = s;
  for (const t of TOPICS) for (const k of t.keys) if (k.includes(' ') && has(s, k)) words = words.split(' ' + k).join(' ' + k.replace(/[a-z]/g, '_'));
  const out = [];
  for (const topic of TOPICS) {
    if (out.length >= MAX_TOPICS) break;
    if (topic.keys.some((k) => has(k.includes(' ') ? s : words, k))) out.push(topic);
  }
  return out;
}

// Whether the topics hold every word the ranking would search for: then the search has
// nothing of its own to add ("What does the Bible say about worry?").
function topicsCover(topics, query) {
  let s = keyForm(query);
  for (const k of topics.flatMap((t) => t.keys)) s = s.split(' ' + k + ' ').join('  ').split(' ' + k + 's ').join('  ');
  return s.split(' ').every((w) => w.length < 3 || STOP.has(w) || ASK.has(w));
}

// The verses of the topics' passages, at most max: each topic's first passage, then each
// one's second, and so on, so that a second topic isn't crowded out by a long first one;
// a long passage gives its first PASSAGE_HEAD verses in that round and the rest after all
// the others (Matthew 6:25-34 must leave room for Philippians 4:6-7 and 1 Peter 5:7).
const PASSAGE_HEAD = 6;

function topicVerses(topics, max) {
  const heads = [], tails = [];
  const most = Math.max(0, ...topics.map((t) => t.passages.length));
  for (let k = 0; k < most; k++) {
    for (const t of topics) {
      const p = t.passages[k];
      const ch = p && chapterOf(p.b, p.c);
      if (!ch) continue;
      const v1 = p.v1 || 1, v2 = Math.min(p.v2 || ch.length, ch.length);
      for (let v = v1; v <= v2; v++) (v - v1 < PASSAGE_HEAD ? heads : tails).push({ b: p.b, c: p.c, v, at: heads.length + tails.length });
    }
  }
  // sent in the passages' order, a passage's verses together
  return heads.concat(tails).slice(0, max).sort((x, y) => x.at - y.at);
}

export {
  CURATED_LINES, MAX_TOPICS, SEARCH_MIN, TOPIC_QUESTION_LINES, curatedTopics, topicVerses,
  topicsCover,
};
