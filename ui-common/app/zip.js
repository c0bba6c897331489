// The page's own zip reader for the Office formats: the directory only, then the entries
// asked for, inflated by the browser's raw-deflate stream. No ZIP64, encryption or spanning.
function zipEntries(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const dv = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  const damaged = () => new Error('the file looks damaged');
  let end = -1;
  for (let i = u8.length - 22; i >= 0; i--) {
    if (dv.getUint32(i, true) === 0x06054b50) { end = i; break; }
  }
  if (end < 0) throw damaged();
  const count = dv.getUint16(end + 10, true);
  let p = dv.getUint32(end + 16, true);
  const dir = new Map();
  const utf8 = new TextDecoder();
  for (let k = 0; k < count && p + 46 <= u8.length && dv.getUint32(p, true) === 0x02014b50; k++) {
    const nameLen = dv.getUint16(p + 28, true);
    dir.set(utf8.decode(u8.subarray(p + 46, p + 46 + nameLen)), {
      method: dv.getUint16(p + 10, true),
      size: dv.getUint32(p + 20, true),
      at: dv.getUint32(p + 42, true),
    });
    p += 46 + nameLen + dv.getUint16(p + 30, true) + dv.getUint16(p + 32, true);
  }
  return {
    names: [...dir.keys()],
    async read(name) {
      const e = dir.get(name);
      if (!e) return undefined;
      if (e.at + 30 > u8.length) throw damaged();
      const from = e.at + 30 + dv.getUint16(e.at + 26, true) + dv.getUint16(e.at + 28, true);
      if (from + e.size > u8.length) throw damaged();
      const data = u8.subarray(from, from + e.size);
      if (e.method === 0) return new TextDecoder().decode(data);
      if (e.method !== 8) throw new Error('unsupported compression');
      try {
        const out = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
        return new TextDecoder().decode(await new Response(out).arrayBuffer());
      } catch (err) {
        throw damaged();
      }
    },
  };
}
