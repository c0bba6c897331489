// The page's own zip reader for the Office formats: the directory only, then the entries
// asked for, inflated by the browser's raw-deflate stream. No ZIP64, encryption or spanning.
const ZIP_CAP = 200 * 1000 * 1000;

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
  // What one file's entries may unpack to, all together: a small document can
  // inflate a thousandfold and end the tab.
  let left = ZIP_CAP;
  const tooLarge = () => new Error('the file is too large to read');
  return {
    names: [...dir.keys()],
    // enough(text so far), when given, may end the read early: the text read up to then is returned.
    async read(name, enough) {
      const e = dir.get(name);
      if (!e) return undefined;
      if (e.at + 30 > u8.length) throw damaged();
      const from = e.at + 30 + dv.getUint16(e.at + 26, true) + dv.getUint16(e.at + 28, true);
      if (from + e.size > u8.length) throw damaged();
      const data = u8.subarray(from, from + e.size);
      if (e.method === 0) {
        if ((left -= data.length) < 0) throw tooLarge();
        return new TextDecoder().decode(data);
      }
      if (e.method !== 8) throw new Error('unsupported compression');
      if (typeof DecompressionStream !== 'function') throw new Error("this browser can't unpack Office files");
      const reader = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
      const dec = new TextDecoder();
      const parts = [];
      let text = '';
      try {
        for (;;) {
          let step;
          try { step = await reader.read(); } catch (err) { throw damaged(); }
          if (step.done) break;
          if ((left -= step.value.length) < 0) throw tooLarge();
          parts.push(dec.decode(step.value, { stream: true }));
          if (enough && parts.length >= 64) { text += parts.join(''); parts.length = 0; if (enough(text)) return text; }
        }
        parts.push(dec.decode());
        return text + parts.join('');
      } catch (err) {
        // Out of memory is not damage either.
        throw err instanceof RangeError ? tooLarge() : err;
      } finally {
        reader.cancel().catch(() => {});
      }
    },
  };
}

export { zipEntries };
