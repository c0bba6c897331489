// Markdown sources and the HTML md makes of them: the unit test checks these, and the
// page's streaming test draws the same sources piece by piece.
const LINK = 'target="_blank" rel="noopener"';
export const MD_CASES = [
  ['fence with a language name', '```js\nlet a = 1;\n```', '<pre><code>let a = 1;</code></pre>'],
  ['fence left open runs to the end, escaped', 'text\n```\nopen <b>', '<p>text</p><pre><code>open &lt;b&gt;</code></pre>'],
  ['fence inside a line', 'a ```x``` b', '<p>a </p><pre><code>x</code></pre><p> b</p>'],
  ['headings 1 to 4 alike, 5 stays text', '# A\n## B\n### C\n#### D\n##### E', '<h3>A</h3><h3>B</h3><h3>C</h3><h3>D</h3><p>##### E</p>'],
  ['numbered lists restart at 1', '3. a\n7. b\n\n9) c', '<ol><li>a</li><li>b</li></ol><ol><li>c</li></ol>'],
  ['bullets of three kinds, then a paragraph', '- a\n* b\n• c\nplain', '<ul><li>a</li><li>b</li><li>c</li></ul><p>plain</p>'],
  ['switching list kind closes the list', '- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
  ['nesting is flattened', '- item\n    - nested', '<ul><li>item</li><li>nested</li></ul>'],
  ['paragraph lines joined by breaks', 'line one\nline two\n\nnext', '<p>line one<br>line two</p><p>next</p>'],
  ['table with aligned separator', '| A | B |\n|:---|---:|\n| 1 | **2** |',
    '<div class="tbl"><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td><b>2</b></td></tr></tbody></table></div>'],
  ['table ends at a plain line', '| A |\n| - |\n| 1 |\nafter',
    '<div class="tbl"><table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table></div><p>after</p>'],
  ['raw HTML is text', '<b>hi</b> <script>x</script>', '<p>&lt;b&gt;hi&lt;/b&gt; &lt;script&gt;x&lt;/script&gt;</p>'],
  ['quotes escaped, apostrophe kept', '"q" & \'s\'', '<p>&quot;q&quot; &amp; \'s\'</p>'],
  ['bold and italic', '**bold** and *it*', '<p><b>bold</b> and <i>it</i></p>'],
  ['asterisks inside a code span still turn italic', '`a *b* c`', '<p><code>a <i>b</i> c</code></p>'],
  ['only http and https links', '[x](javascript:alert(1)) [y](https://e.example/a?b=1&c=2)',
    `<p>[x](javascript:alert(1)) <a href="https://e.example/a?b=1&amp;c=2" ${LINK}>y</a></p>`],
  ['a link cannot break out of its attribute', '[z](https://e.example/"onmouseover="x)',
    `<p><a href="https://e.example/&quot;onmouseover=&quot;x" ${LINK}>z</a></p>`],
  ['underscores are not emphasis', '__not__ _this_', '<p>__not__ _this_</p>'],
  ['empty', '', ''],
];
