// A small PNG reader for the screenshots WebDriver returns: 8-bit grey, grey + alpha, RGB or
// RGBA, not interlaced. Enough to compare two shots of the same page pixel by pixel.
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

/** Decodes `bytes` (a Buffer) -> {width, height, channels, data} (rows without filter bytes). */
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = CHANNELS[colour];
      if (depth !== 8 || !channels || interlace !== 0) {
        throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
      }
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!channels) throw new Error('PNG without a header');
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('PNG data too short');
  const data = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = data.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? data.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let predictor;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`bad PNG filter ${filter} in row ${y}`);
      }
      row[i] = (src[i] + predictor) & 0xff;
    }
  }
  return { width, height, channels, data };
}

/** How many pixels inside `box` ({x, y, width, height} in pixels, clipped to the images)
 * differ between two decoded images of the same size: any channel by more than `threshold`. */
export function differingPixels(one, two, box, threshold = 48) {
  if (one.width !== two.width || one.height !== two.height || one.channels !== two.channels) {
    throw new Error(`images differ in size: ${one.width}x${one.height} and ${two.width}x${two.height}`);
  }
  const x0 = Math.max(0, Math.floor(box.x));
  const y0 = Math.max(0, Math.floor(box.y));
  const x1 = Math.min(one.width, Math.ceil(box.x + box.width));
  const y1 = Math.min(one.height, Math.ceil(box.y + box.height));
  let count = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const at = (y * one.width + x) * one.channels;
      for (let k = 0; k < one.channels; k++) {
        if (Math.abs(one.data[at + k] - two.data[at + k]) > threshold) {
          count++;
          break;
        }
      }
    }
  }
  return count;
}

/** How much detail `box` holds: the summed grey-level steps between horizontal and vertical
 * neighbours. A blur over the same content lowers it a good deal. */
export function edgeEnergy(image, box) {
  const x0 = Math.max(0, Math.floor(box.x));
  const y0 = Math.max(0, Math.floor(box.y));
  const x1 = Math.min(image.width - 1, Math.ceil(box.x + box.width));
  const y1 = Math.min(image.height - 1, Math.ceil(box.y + box.height));
  const grey = (x, y) => {
    const at = (y * image.width + x) * image.channels;
    return image.channels < 3 ? image.data[at]
      : (image.data[at] + image.data[at + 1] + image.data[at + 2]) / 3;
  };
  let energy = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const g = grey(x, y);
      energy += Math.abs(grey(x + 1, y) - g) + Math.abs(grey(x, y + 1) - g);
    }
  }
  return energy;
}
