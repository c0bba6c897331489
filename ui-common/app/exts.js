// The registered extensions: the edition's and the add-ons' objects with their hooks
// (window.Sunmere.extend), in the order they came.
const EXTS = [];

function exts() {
  const list = EXTS.slice();
  const slot = window.SunmereExt;
  if (slot && !list.includes(slot)) list.push(slot);
  return list;
}

export { EXTS, exts };
