// Reads the pixels of a PNG as the driver's screenshots are written: 8 bits a channel, RGB or
// RGBA, not interlaced. Enough for checks of what the window shows (contrast, a line's course).
import { inflateSync } from 'node:zlib';

const CHANNELS = { 2: 3, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes each row's filter in place; `bpp` bytes a pixel.
function unfilter(data, width, height, bpp) {
  const stride = width * bpp;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const type = data[y * (stride + 1)];
    const row = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= bpp ? out[y * stride + x - bpp] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = x >= bpp && y > 0 ? out[(y - 1) * stride + x - bpp] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][type];
      if (predicted === undefined) throw new Error(`PNG filter ${type} unknown`);
      out[y * stride + x] = (row[x] + predicted) & 0xff;
    }
  }
  return out;
}

/** `{ width, height, at(x, y) }`, where `at` answers [r, g, b] of a pixel. */
export function decodePng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let offset = 8;
  let header;
  const chunks = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    else if (type === 'IDAT') chunks.push(body);
    else if (type === 'IEND') break;
    offset += 12 + length;
  }
  const bpp = CHANNELS[header?.colour];
  if (!bpp || header.depth !== 8 || header.interlace !== 0) throw new Error(`PNG kind not read here: ${JSON.stringify(header)}`);
  const pixels = unfilter(inflateSync(Buffer.concat(chunks)), header.width, header.height, bpp);
  const { width, height } = header;
  return {
    width, height,
    at(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * bpp;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

const linear = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);

/** The WCAG contrast ratio of two colours. */
export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
