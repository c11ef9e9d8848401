// Derives the facts the page's engine shares with the native one from the native sources, so
// the two engines cannot disagree on them: the voice limit, the random seed, the chorus modes,
// the demo phrases and the parameters a sounding voice follows. Each fact is found by its
// declaration anywhere under source/, not by a file's path; a fact that is missing, or
// declared twice, stops the generator instead of being guessed.
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join, relative } from 'node:path';
import { writeIfChanged } from './gen-params.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const nativeRoot = join(here, '../../source');
export const factsOut = join(here, '../src/generated/engine.js');

// Every C++ source and header under root: [{ path, text }], path relative to root.
export function readNative(root = nativeRoot) {
  const files = [];
  const walk = dir => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(h|hpp|cpp)$/.test(entry.name)) files.push({ path: relative(root, path), text: readFileSync(path, 'utf8') });
    }
  };
  walk(root);
  return files.sort((a, b) => (a.path < b.path ? -1 : 1));
}

const withoutComments = text => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/[^\n]*/g, '');

// The one match of pattern across the sources; its first group.
function single(files, pattern, what) {
  const found = [];
  for (const { path, text } of files) {
    for (const m of withoutComments(text).matchAll(new RegExp(pattern, 'g'))) found.push({ path, value: m[1] });
  }
  if (found.length === 0) throw new Error(`native sources: no declaration of ${what}`);
  if (found.length > 1) throw new Error(`native sources: ${what} is declared ${found.length} times (${found.map(f => f.path).join(', ')})`);
  return found[0].value;
}

// `constexpr <integer type> name = digits;`, whatever the type and its qualifiers.
const integerConstant = name => String.raw`constexpr\s+[\w:]+\s+${name}\s*(?:=\s*|\{\s*)(\d+)[uUlL]*\s*\}?\s*;`;

const numbers = text => [...text.matchAll(/-?\d+(?:\.\d+)?(?:e-?\d+)?f?/g)].map(m => Number(m[0].replace(/f$/, '')));

// The text between the brace at `open` and its partner.
function braced(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return { start: open, end: i + 1 };
  }
  throw new Error('native sources: unbalanced braces');
}

// Nested brace groups of numbers as nested arrays: "{ { 1, 2 }, { 3 } }" -> [[1, 2], [3]].
function nested(text) {
  const stack = [[]];
  for (const token of text.matchAll(/[{}]|-?\d+(?:\.\d+)?f?/g)) {
    if (token[0] === '{') stack.push([]);
    else if (token[0] === '}') { const done = stack.pop(); stack.at(-1).push(done); }
    else stack.at(-1).push(Number(token[0].replace(/f$/, '')));
  }
  return stack[0][0];
}

// std::array's aggregates add a brace level of their own: [[x]] reads as x.
const unwrap = a => (Array.isArray(a) && a.length === 1 && Array.isArray(a[0]) ? unwrap(a[0]) : a);

// The parameters a voice reads while it sounds: every P:: read of the voice's source outside
// the body of startVoice, which freezes the rest at the note's start.
export function liveParams(files) {
  const voiceFiles = [];
  for (const { path, text } of files) {
    const code = withoutComments(text);
    let rest = '';
    let from = 0;
    let startReads = 0;
    for (const m of code.matchAll(/\bvoid\s+startVoice\s*\([^)]*\)[^;{]*\{/g)) {
      const body = braced(code, m.index + m[0].length - 1);
      startReads += (code.slice(body.start, body.end).match(/\bP::\w+/g) ?? []).length;
      rest += code.slice(from, m.index);
      from = body.end;
    }
    if (startReads > 0) voiceFiles.push({ path, rest: rest + code.slice(from) });
  }
  if (voiceFiles.length !== 1) throw new Error(`native sources: ${voiceFiles.length} files start voices from the parameters, expected one`);
  const ids = [...voiceFiles[0].rest.matchAll(/\bsnap\s*\[\s*P::(\w+)\s*\]/g)].map(m => m[1]);
  if (ids.length === 0) throw new Error(`native sources: ${voiceFiles[0].path} reads no parameter while a voice sounds`);
  return [...new Set(ids)];
}

export function facts(files) {
  const voiceLimit = Number(single(files, integerConstant('kVoiceLimit'), 'kVoiceLimit'));
  const randomSeed = Number(single(files, integerConstant('kRandomSeed'), 'kRandomSeed'));
  const chorus = numbers(single(files, String.raw`\bCHP\s*\[4\]\s*\[5\]\s*=\s*\{([\s\S]*?)\}\s*;`, 'the chorus table CHP'));
  if (chorus.length !== 20) throw new Error(`native sources: the chorus table holds ${chorus.length} numbers, expected 4 x 5`);
  const phrases = unwrap(nested(single(files, String.raw`\bkDemoPhrases\s*(\{[\s\S]*?\})\s*;`, 'kDemoPhrases')));
  const chords = Array.isArray(phrases) ? phrases.map(phrase => (Array.isArray(phrase) ? unwrap(phrase) : [])) : [];
  if (chords.length !== 4 || chords.some(p => p.length !== 4 || !p.every(c => Array.isArray(c) && c.every(Number.isInteger)))) {
    throw new Error('native sources: kDemoPhrases is not four phrases of four chords');
  }
  return {
    voiceLimit,
    randomSeed,
    chorusModes: Array.from({ length: 4 }, (_, i) => chorus.slice(5 * i, 5 * i + 5)),
    demoPhrases: chords.map(phrase => phrase.map(chord => chord.filter(n => n >= 0))),
    liveParams: liveParams(files),
  };
}

const list = rows => rows.map(row => `  ${JSON.stringify(row)},`).join('\n');

export function generate(files = readNative()) {
  const f = facts(files);
  return `// Generated by tools/gen-engine-facts.mjs from the native engine's sources: edit those, then npm run build.
// What the page's engine shares with the native one.

// Voices that sound at once; a further note steals one.
export const kVoiceLimit = ${f.voiceLimit};
// The seed of the engine's random stream.
export const kRandomSeed = ${f.randomSeed};
// Chorus modes Off, I, II, III: LFO 1 rate (Hz), depth (s), LFO 2 rate (Hz), depth (s), wet level.
export const CHORUS_MODES = [
${list(f.chorusModes)}
];
// The four demo phrases, four chords each, lowest note first.
export const DEMO_PHRASES = [
${f.demoPhrases.map(phrase => `  ${JSON.stringify(phrase)},`).join('\n')}
];
// The parameters a sounding voice follows; the others wait for its next note.
export const LIVE_PARAMS = ${JSON.stringify(f.liveParams)};
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeIfChanged(factsOut, generate());
}
