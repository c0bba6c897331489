// The prompt's layout: a question with its reference material, a chat in whole turns, and
// which turns a request keeps (layoutTurns). Plain functions of their arguments.
const REF_OPEN = '<<<REFERENCE>>>\nThe app added this material for the question at the end of this message; the user did not write it.\n\n';
const REF_CLOSE = '\n<<<END REFERENCE>>>\n\n';

// A question as sent: its reference material first, clearly marked, then the question.
function withContext(ctx, question) {
  return ctx ? REF_OPEN + ctx + REF_CLOSE + question : question;
}

// The history in turns: each user message with the answers that follow it.
function turnsOf(hist) {
  const turns = [];
  for (const m of hist) {
    if (m.role === 'user' || !turns.length) turns.push([]);
    turns[turns.length - 1].push(m);
  }
  return turns;
}

// Which turns a request sends: turns before `from` are left out, and turns before
// `plain` go without their reference material. The chat is replayed request by
// request (each turn's question as it was asked, before its answer came), so each
// request makes the choices the earlier ones made and begins with what they sent.
// When the newest question doesn't fit, the older turns' material goes first, then
// the oldest whole turns, until a block (about a quarter of the budget) is free: the
// start then stays the same for the next several turns.
// full, bare: each turn's length with and without its material; asked: its question's.
// room, block: each turn's, from the budget it was asked with (thinking needs more room
// for the answer), so a question asked with thinking moves the start at most once, for
// itself, and the questions after it go on from there.
function layoutTurns(full, bare, asked, room, block) {
  let from = 0, plain = 0;
  const size = k => {
    let s = asked[k];
    for (let i = from; i < k; i++) s += i < plain ? bare[i] : full[i];
    return s;
  };
  for (let k = 0; k < full.length; k++) {
    if (size(k) <= room[k]) continue;
    plain = k;
    while (from < k && size(k) > room[k] - block[k]) from++;
  }
  return { from, plain };
}

export { REF_CLOSE, REF_OPEN, layoutTurns, turnsOf, withContext };
