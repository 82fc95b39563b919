// Cold start to first paint, and idle memory of the whole process tree, for the bare window and
// the application side by side. Run through startup_memory.sh (private display, bus, keyring).
//   node startup_memory.mjs BARE_WINDOW APP RELEASE_APP [RUNS] [IDLE_SECONDS]
// The application is its test build, which carries the paint probe; the released program has
// none, so its memory is read at the moment the test build's was (its median first paint plus
// the idle time), as a check that the two weigh the same.
import { mkdtempSync, rmSync } from 'node:fs';
import { fixed, freshLaunch, median, mib, now, sleep, treeMemory, waitForLine } from './measure.mjs';

const [bare, app, release, runsText = '5', idleText = '3'] = process.argv.slice(2);
const runs = Number(runsText);
const idleMs = Number(idleText) * 1000;

// Each launch gets profile folders of its own, as on a first start; the files it reads are in
// the page cache after the warm-up launch. With `memoryAtMs` the launch waits for no report and
// reads the memory that long after the spawn.
async function launch(binary, scratch, memoryAtMs) {
  const run = freshLaunch(binary, scratch);
  const report = memoryAtMs ? { paint: NaN } : await waitForLine(run.log, (line) => typeof line.paint === 'number', 30000);
  let memory = null;
  if (report) {
    await sleep(memoryAtMs ? memoryAtMs - (now() - run.started) : idleMs);
    memory = treeMemory(run.child.pid);
  }
  await run.stop();
  if (!report) throw new Error(`${binary}: no paint report within 30 s`);
  return {
    paint: report.paint - run.started,
    fcp: typeof report.fcp === 'number' ? report.fcp - run.started : NaN,
    memory,
  };
}

const scratch = mkdtempSync('/tmp/kt-bench-start-');
let memoryAt = NaN;
const subjects = [{ name: 'bare window', binary: bare, results: [] }, { name: 'application', binary: app, results: [] }];
try {
  for (const subject of subjects) await launch(subject.binary, scratch); // warm-up, not counted
  for (let i = 0; i < runs; ++i)
    for (const subject of subjects) subject.results.push(await launch(subject.binary, scratch));
  memoryAt = median(subjects[1].results.map((r) => (Number.isNaN(r.fcp) ? r.paint : r.fcp))) + idleMs;
  const released = { name: 'released program', binary: release, results: [] };
  await launch(release, scratch, memoryAt); // warm-up
  for (let i = 0; i < runs; ++i) released.results.push(await launch(release, scratch, memoryAt));
  subjects.push(released);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const summary = subjects.map((s) => ({
  name: s.name,
  paint: median(s.results.map((r) => r.paint)),
  fcpAll: s.results.map((r) => r.fcp),
  fcp: median(s.results.map((r) => r.fcp)),
  rss: median(s.results.map((r) => r.memory.rss)),
  pss: median(s.results.map((r) => r.memory.pss)),
  uss: median(s.results.map((r) => r.memory.uss)),
  last: s.results.at(-1).memory,
}));
const [floor, real] = summary;
console.log(`Start-up and idle memory, medians of ${runs} launches each (after one warm-up each; the application is its test build), load average ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('First contentful paint ("fcp"): the engine\'s first-contentful-paint entry (the first frame that draws');
console.log('text or an image); "load+2 frames": the second animation frame after the page\'s load event. Both on');
console.log('the page clock, from just before the process is spawned, measured by the same probe in both');
console.log(`programs. Memory: the whole process tree, ${idleMs / 1000} s after both are known, from /proc/PID/smaps_rollup`);
console.log('(PSS splits shared pages among every process that maps them, other programs\' too, so it moves with');
console.log('them; USS, the private pages alone, does not).');
for (const s of summary) {
  const timing = Number.isNaN(s.paint) ? `memory only, read ${fixed(memoryAt)} ms after the spawn`
    : `fcp ${fixed(s.fcp)} ms (runs: ${s.fcpAll.map((v) => fixed(v)).join(', ')}), load+2 frames ${fixed(s.paint)} ms`;
  console.log(`  ${s.name.padEnd(16)} ${timing}, RSS ${mib(s.rss)} MiB, PSS ${mib(s.pss)} MiB, USS ${mib(s.uss)} MiB`);
  const parts = Object.entries(s.last.byName).map(([name, m]) => `${name}${m.count > 1 ? `×${m.count}` : ''} ${mib(m.pss)}/${mib(m.uss)}`);
  console.log(`                   PSS/USS by process (last run, MiB): ${parts.join(', ')}`);
}
console.log(`  ratio application / bare window: fcp ${(real.fcp / floor.fcp).toFixed(2)}, ` +
            `load+2 frames ${(real.paint / floor.paint).toFixed(2)}, RSS ${(real.rss / floor.rss).toFixed(2)}, PSS ${(real.pss / floor.pss).toFixed(2)}, USS ${(real.uss / floor.uss).toFixed(2)}`);
