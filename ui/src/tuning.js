// Scala scale (.scl) and keyboard mapping (.kbm) texts and the key table they make, for the
// page's own engine in an ordinary browser; the plug-in reads the same files in C++ with the
// same rules and messages. Pure functions, plus the one current table the engine plays.
export const kMaxTuningFileBytes = 64 * 1024;
const kMaxScaleSize = 1024;
const kMaxMapSize = 1024;
const kMaxAbsCents = 12000;
const kLowestHz = 8.175798915643707;
const kHighestHz = 12543.853951415975;

export const equalTemperedPitch = note => ({ hz: 440 * 2 ** ((note - 69) / 12), semis: note - 60, mapped: true });

// The file's lines ({ number, text }), or throws the message for bytes no text file holds.
function splitLines(text) {
  if (text.length > kMaxTuningFileBytes) throw new Error(`larger than ${kMaxTuningFileBytes / 1024} KiB`);
  const lines = text.split('\n').map((t, i) => ({ number: i + 1, text: t.endsWith('\r') ? t.slice(0, -1) : t }));
  if (lines.length > 1 && lines.at(-1).text === '') lines.pop(); // a last line end starts no line of its own
  for (const line of lines) {
    // eslint-disable-next-line no-control-regex
    if (/[\x00-\x08\x0a-\x1f\x7f]/.test(line.text.replace(/\r/g, ''))) throw new Error(`line ${line.number}: binary data, not text`);
  }
  return lines;
}

const isComment = line => line.text.startsWith('!');
const firstWord = text => text.trim().split(/[ \t]+/)[0] ?? '';
const quoted = word => `"${word.length > 24 ? `${word.slice(0, 24)}...` : word}"`;
const lineError = (n, reason) => new Error(`line ${n}: ${reason}`);

function parseInteger(word) {
  return /^[-+]?\d{1,15}$/.test(word) ? Number(word) : null;
}

function parseDecimal(word) {
  if (word.length > 40 || !/^[-+]?(\d+\.\d*|\.\d+)$/.test(word)) return null;
  return Number(word);
}

function pitchCents(line) {
  const word = firstWord(line.text);
  if (!word) throw lineError(line.number, 'a pitch is missing');
  let cents;
  if (word.includes('.')) {
    cents = parseDecimal(word);
    if (cents === null) throw lineError(line.number, `${quoted(word)} is not a number of cents`);
  } else {
    const [a, b, ...rest] = word.split('/');
    const num = parseInteger(a);
    const den = b === undefined ? 1 : parseInteger(b);
    if (num === null || den === null || rest.length) throw lineError(line.number, `${quoted(word)} is not a ratio or a number of cents`);
    if (num <= 0 || den <= 0) throw lineError(line.number, `the ratio ${quoted(word)} is not above zero`);
    cents = 1200 * Math.log2(num / den);
  }
  if (!(Math.abs(cents) <= kMaxAbsCents)) throw lineError(line.number, `${quoted(word)} is more than ten octaves away from 1/1`);
  return cents;
}

// { description, cents: [degree 1..N] }; throws an Error whose message names the line.
export function parseScale(text) {
  const lines = splitLines(text);
  let description = null;
  let announced = -1;
  let countLine = 0;
  const cents = [];
  for (const line of lines) {
    if (isComment(line)) continue;
    if (description === null) {
      description = line.text.trim();
      continue;
    }
    if (announced < 0) {
      const word = firstWord(line.text);
      const count = parseInteger(word);
      if (count === null || count < 1 || count > kMaxScaleSize) {
        throw lineError(line.number, `${word ? quoted(word) : 'nothing'} is not a number of pitches from 1 to ${kMaxScaleSize}`);
      }
      announced = count;
      countLine = line.number;
      continue;
    }
    if (cents.length === announced) {
      if (!firstWord(line.text)) continue;
      throw lineError(line.number, `more pitches than the ${announced} announced on line ${countLine}`);
    }
    const c = pitchCents(line);
    cents.push(c);
    if (cents.length === announced && !(c > 0)) {
      throw lineError(line.number, 'the last pitch is the period the scale repeats at, and must be above 1/1');
    }
  }
  if (announced < 0) {
    throw lineError(lines.length, description === null ? 'the description and the number of pitches are missing' : 'the number of pitches is missing');
  }
  if (cents.length < announced) throw lineError(countLine, `announces ${announced} pitches but the file has ${cents.length}`);
  return { description, cents };
}

const HEADERS = [
  ['the map size', 'size', 0, kMaxMapSize],
  ['the first key', 'firstNote', 0, 127],
  ['the last key', 'lastNote', 0, 127],
  ['the middle key', 'middleNote', 0, 127],
  ['the reference key', 'referenceNote', 0, 127],
  ['the reference frequency', 'referenceHz', 1, 30000],
  ['the formal octave degree', 'octaveDegree', 0, kMaxScaleSize],
];

// { size, firstNote, lastNote, middleNote, referenceNote, referenceHz, octaveDegree, degrees, lines };
// throws an Error whose message names the line.
export function parseKeyboardMap(text) {
  const lines = splitLines(text);
  const map = { degrees: [], degreeLines: [], lines: {} };
  let field = 0;
  let lastLine = 0;
  for (const line of lines) {
    if (isComment(line)) continue;
    lastLine = line.number;
    const word = firstWord(line.text);
    if (field < HEADERS.length) {
      const [what, key, lo, hi] = HEADERS[field];
      if (key === 'referenceHz') {
        const hz = parseDecimal(word) ?? parseInteger(word);
        if (hz === null || !(hz >= lo && hz <= hi)) throw lineError(line.number, `${what} ${quoted(word)} is not a number of Hz from ${lo} to ${hi}`);
        map[key] = hz;
      } else {
        const v = parseInteger(word);
        if (v === null || v < lo || v > hi) throw lineError(line.number, `${what} ${quoted(word)} is not a whole number from ${lo} to ${hi}`);
        map[key] = v;
      }
      map.lines[key] = line.number;
      field++;
      continue;
    }
    if (!word) continue;
    if (map.degrees.length === map.size) throw lineError(line.number, `more entries than the map size ${map.size}`);
    if (word === 'x' || word === 'X') {
      map.degrees.push(-1);
    } else {
      const d = parseInteger(word);
      if (d === null || d < 0 || d > kMaxScaleSize) throw lineError(line.number, `${quoted(word)} is neither a scale degree nor x`);
      map.degrees.push(d);
    }
    map.degreeLines.push(line.number);
  }
  if (field < HEADERS.length) throw lineError(Math.max(1, lastLine), `${HEADERS[field][0]} is missing`);
  if (map.firstNote > map.lastNote) throw lineError(map.lines.lastNote, `the last key ${map.lastNote} is below the first key ${map.firstNote}`);
  return map;
}

const centsOf = (scale, degree) => (degree === 0 ? 0 : scale.cents[degree - 1]);
const floorMod = (a, b) => ((a % b) + b) % b;

function keyCents(note, scale, map) {
  if (!map || map.size === 0) {
    const steps = note - (map ? map.middleNote : 60);
    const n = scale.cents.length;
    return Math.floor(steps / n) * centsOf(scale, n) + centsOf(scale, floorMod(steps, n));
  }
  const offset = note - map.middleNote;
  const entry = floorMod(offset, map.size);
  const degree = map.degrees[entry] ?? -1;
  if (degree < 0) return null;
  return Math.floor(offset / map.size) * centsOf(scale, map.octaveDegree) + centsOf(scale, degree);
}

// Throws the message for a mapping that names a degree the scale lacks or silences its reference key.
export function checkMapFitsScale(map, scale) {
  const n = scale.cents.length;
  if (map.size > 0 && map.octaveDegree > n) throw lineError(map.lines.octaveDegree, `the formal octave degree ${map.octaveDegree} is beyond the scale's ${n} degrees`);
  map.degrees.forEach((d, i) => {
    if (d > n) throw lineError(map.degreeLines[i], `degree ${d} is beyond the scale's ${n} degrees`);
  });
  if (keyCents(map.referenceNote, scale, map) === null) throw new Error(`the reference key ${map.referenceNote} falls on an unmapped key`);
}

// 128 entries of { hz, semis (above middle C), mapped }: key 60 at 261.6256 Hz without a mapping.
export function keyTable(scale, map = null) {
  const refNote = map ? map.referenceNote : 60;
  const refHz = map ? map.referenceHz : 440;
  const refShift = map ? 0 : -9;
  const refCents = keyCents(refNote, scale, map);
  const refFrom60 = 12 * Math.log2(refHz / 440) + 9;
  return Array.from({ length: 128 }, (_, note) => {
    const cents = keyCents(note, scale, map);
    if (cents === null || (map && (note < map.firstNote || note > map.lastNote))) return { ...equalTemperedPitch(note), mapped: false };
    const semitones = (cents - refCents) / 100 + refShift;
    let hz = refHz * 2 ** (semitones / 12);
    let semis = semitones + refFrom60;
    if (!(hz >= kLowestHz && hz <= kHighestHz)) {
      hz = Math.min(kHighestHz, Math.max(kLowestHz, hz));
      semis = 12 * Math.log2(hz / 440) + 9;
    }
    return { hz, semis, mapped: true };
  });
}

const fileError = (file, error) => `${file}${error.message.startsWith('line ') ? ', ' : ': '}${error.message}`;

// { table, description, map } or throws an Error with the one-line message naming the file and line.
export function loadTuning(sclText, kbmText = '') {
  let scale;
  let map = null;
  try {
    scale = parseScale(sclText);
  } catch (e) {
    throw new Error(fileError('Scale file', e));
  }
  if (kbmText) {
    try {
      map = parseKeyboardMap(kbmText);
      checkMapFitsScale(map, scale);
    } catch (e) {
      throw new Error(fileError('Keyboard mapping', e));
    }
  }
  return { table: keyTable(scale, map), description: scale.description, map: Boolean(map) };
}

export const kTwelveToneScale = '12 equal steps to the octave\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n'
  + '700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n';

// The table the browser engine plays; null is twelve equal steps.
let current = null;
export const setKeyTable = table => { current = table; };
export const keyPitch = note => current?.[note] ?? equalTemperedPitch(note);
