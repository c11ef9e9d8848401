// The factory bank measured: every program plays the same 8-note chord, held 40 s and then let
// go, through the offline renderer, and the report shows per program what the sound is like
// (loudness, true peak, brightness, width, movement while held, DC, tail) beside each bank's
// medians, then checks that each bank sounds like its name.
//   node tools/bank-report.mjs RENDERER [--json] [--check] [--jobs N] [--programs 0,1,...]
// --check: exit 1 when a program breaks one of the bank's rules.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BANKS } from './factory-bank.mjs';

export const kChord = [48, 55, 60, 64, 67, 71, 74, 79];
export const kHoldSeconds = 40;
export const kRenderSeconds = 75;

// Names that promise a wide sound.
const kWideWords = /Ensemble|Cloud|Nebula|Chorus|Fog|Starfield|Swarm|Continental|Sky|Hyperspace/;
const kLoudnessSpreadLu = 2;
const kMaxDcDbfs = -90;

function usage(message) {
  process.stderr.write(`bank-report: ${message}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const o = { renderer: null, json: false, check: false, jobs: 2, programs: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--json') o.json = true;
    else if (a === '--check') o.check = true;
    else if (a === '--jobs') o.jobs = Math.max(1, Number(argv[++i]) || 1);
    else if (a === '--programs') o.programs = argv[++i].split(',').map(Number);
    else if (!o.renderer && !a.startsWith('--')) o.renderer = a;
    else usage(`unknown argument ${a}`);
  }
  if (!o.renderer) usage('give the renderer');
  return o;
}

// The factory bank, not the user's patches: the renderer gets a home of its own.
function render(renderer, programs, home) {
  const args = ['--program', programs.join(','), '--notes', kChord.join(','), '--hold', String(kHoldSeconds),
    '--seconds', String(kRenderSeconds), '--figures', '--json'];
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: home };
    delete env.XDG_DATA_HOME;
    const child = spawn(renderer, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
    let out = '';
    child.stdout.on('data', d => { out += d; });
    child.on('error', reject);
    child.on('close', code => {
      if (code !== 0) reject(new Error(`${renderer} ${args.join(' ')} exited with ${code}`));
      else resolve(out.trim().split('\n').filter(Boolean).map(line => JSON.parse(line)));
    });
  });
}

const median = values => {
  const s = values.filter(v => Number.isFinite(v)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The rules each bank's figures keep, as [what, programs it applies to, test, figure shown].
export function checkBank(rows) {
  const med = {
    lufs: median(rows.map(r => r.lufs)),
    centroid: median(rows.map(r => r.centroid_hz)),
    movement: median(rows.map(r => r.movement_db)),
    width: median(rows.map(r => r.width)),
  };
  const inBank = name => r => r.bank === name;
  const rules = [
    [`chord loudness within ±${kLoudnessSpreadLu} LU of the median (${med.lufs.toFixed(1)} LUFS)`, () => true,
      r => Math.abs(r.lufs - med.lufs) <= kLoudnessSpreadLu, r => `${r.lufs.toFixed(1)} LUFS`],
    [`"Bright Air" brighter than the median (${med.centroid.toFixed(0)} Hz)`, inBank('Bright Air'),
      r => r.centroid_hz > med.centroid, r => `${r.centroid_hz.toFixed(0)} Hz`],
    [`"Slow Motion" and "Grain Clouds" in the moving half (${med.movement.toFixed(2)} dB)`,
      r => r.bank === 'Slow Motion' || r.bank === 'Grain Clouds',
      r => r.movement_db > med.movement, r => `${r.movement_db.toFixed(2)} dB`],
    [`wide names in the wide half (${med.width.toFixed(2)})`, r => kWideWords.test(r.name),
      r => r.width > med.width, r => r.width.toFixed(2)],
    [`DC below ${kMaxDcDbfs} dBFS`, () => true, r => !(r.dc_dbfs > kMaxDcDbfs), r => `${r.dc_dbfs.toFixed(1)} dBFS`],
    ['exact zero within the tail told to hosts', r => r.reported_tail_s < kRenderSeconds - kHoldSeconds,
      r => r.silent_s !== null && r.silent_s <= r.reported_tail_s, r => `${r.silent_s ?? 'never'} s of ${r.reported_tail_s.toFixed(1)} s`],
  ];
  const broken = [];
  for (const [what, applies, holds, shown] of rules)
    for (const r of rows.filter(applies))
      if (!holds(r)) broken.push({ rule: what, program: r.program, name: r.name, value: shown(r) });
  return { medians: med, broken };
}

const bankOf = program => BANKS[Math.floor(program / 10)]?.name ?? '';

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const programs = o.programs ?? Array.from({ length: 100 }, (_, i) => i);
  // Each renderer takes every jobs-th program, so the sources are built once per process.
  const shares = Array.from({ length: Math.min(o.jobs, programs.length) }, (_, j) => programs.filter((_, i) => i % o.jobs === j));
  const home = mkdtempSync(join(tmpdir(), 'nvl-bank-'));
  const rendered = await Promise.all(shares.map(s => render(o.renderer, s, home))).finally(() => rmSync(home, { recursive: true, force: true }));
  const rows = rendered.flat()
    .map(r => ({ ...r, bank: bankOf(r.program) }))
    .sort((a, b) => a.program - b.program);
  const { medians, broken } = checkBank(rows);
  const banks = BANKS.map(b => {
    const of = rows.filter(r => r.bank === b.name);
    return {
      bank: b.name, programs: of.length,
      lufs: median(of.map(r => r.lufs)), centroid_hz: median(of.map(r => r.centroid_hz)),
      above_4k_db: median(of.map(r => r.above_4k_db)), width: median(of.map(r => r.width)),
      movement_db: median(of.map(r => r.movement_db)),
    };
  }).filter(b => b.programs > 0);

  if (o.json) {
    process.stdout.write(JSON.stringify({ chord: kChord, hold_s: kHoldSeconds, programs: rows, banks, medians, broken }, null, 1) + '\n');
  } else {
    const f = (v, d, w) => (Number.isFinite(v) ? v.toFixed(d) : '-').padStart(w);
    console.log(`Chord ${kChord.join(',')} held ${kHoldSeconds} s, rendered ${kRenderSeconds} s at 48 kHz.`);
    console.log(`${'program'.padEnd(26)} ${'LUFS'.padStart(6)} ${'dBTP'.padStart(6)} ${'centroid'.padStart(8)} ${'>4k dB'.padStart(7)} ` +
      `${'width'.padStart(6)} ${'move dB'.padStart(7)} ${'DC dBFS'.padStart(8)} ${'-60 s'.padStart(6)} ${'zero s'.padStart(6)} ${'told s'.padStart(6)}`);
    for (const r of rows) {
      console.log(`${(String(r.program).padStart(2) + ' ' + r.name).padEnd(26)} ${f(r.lufs, 1, 6)} ${f(r.true_peak_dbtp, 1, 6)} ` +
        `${f(r.centroid_hz, 0, 8)} ${f(r.above_4k_db, 1, 7)} ${f(r.width, 2, 6)} ${f(r.movement_db, 2, 7)} ${f(r.dc_dbfs, 1, 8)} ` +
        `${f(r.tail_s, 1, 6)} ${f(r.silent_s, 1, 6)} ${f(r.reported_tail_s, 1, 6)}`);
    }
    console.log(`\n${'bank medians'.padEnd(26)} ${'LUFS'.padStart(6)} ${'centroid'.padStart(8)} ${'>4k dB'.padStart(7)} ${'width'.padStart(6)} ${'move dB'.padStart(7)}`);
    for (const b of banks)
      console.log(`${b.bank.padEnd(26)} ${f(b.lufs, 1, 6)} ${f(b.centroid_hz, 0, 8)} ${f(b.above_4k_db, 1, 7)} ${f(b.width, 2, 6)} ${f(b.movement_db, 2, 7)}`);
    const lufs = rows.map(r => r.lufs).filter(Number.isFinite);
    console.log(`${'all'.padEnd(26)} ${f(medians.lufs, 1, 6)} ${f(medians.centroid, 0, 8)} ${''.padStart(7)} ${f(medians.width, 2, 6)} ${f(medians.movement, 2, 7)}`);
    console.log(`\nLoudness spread ${(Math.max(...lufs) - Math.min(...lufs)).toFixed(1)} LU.`);
    if (broken.length) {
      console.log(`${broken.length} broken:`);
      for (const b of broken) console.log(`  ${b.rule}: ${b.program} ${b.name} ${b.value}`);
    } else {
      console.log('Every bank keeps its rules.');
    }
  }
  if (o.check && broken.length) process.exit(1);
}

if (import.meta.url === `file://${process.argv[1]}`) main().catch(e => { process.stderr.write(`bank-report: ${e.message}\n`); process.exit(1); });
