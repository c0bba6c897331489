// A saved chat for the comfort and audit tests: an answer with Markdown (heading,
// bold, a link, a wide code block, a table), thinking, sources, stats and verse references.
export const ANSWER = [
  '### Hope in **hard** times',
  'Read [the psalm](https://example.test/psalm) and "For God so loved the world" (John 3:16), also "Jesus wept sore" (John 11:35).',
  '',
  '- *Rest* in `prayer`',
  '',
  '```',
  'const verse = "' + 'x'.repeat(120) + '";',
  '```',
  '',
  '| Book | Chapter |',
  '|---|---|',
  '| Psalms | 23 |',
].join('\n');

export const CHAT = {
  id: 'seed1', title: 'Hope', created: 1000, updated: 1000, docIds: [], docInfo: {},
  messages: [
    { role: 'user', content: 'Verses about hope?' },
    { role: 'assistant', content: ANSWER, reasoning: 'The user wants hope.', sources: ['notes.pdf'], stats: '9.9 tokens/sec · 1.0s' },
  ],
};

// Writes the chat into the page's database and reloads, so the page opens it as saved.
export async function seedChat(page, chat = CHAT) {
  await page.evaluate(async (c) => { await window.__page.dbPut('chats', c); }, chat);
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
}
