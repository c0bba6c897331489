// Text made safe for HTML: every outside value goes through esc before it enters the page.
// Four plain passes beat one pass with a function call per character, and text
// without any of the four is returned as it is.
const ESC_ANY = /[&<>"]/;
const esc = s => {
  s = s == null ? '' : String(s);
  return ESC_ANY.test(s) ? s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;') : s;
};

export { esc };
