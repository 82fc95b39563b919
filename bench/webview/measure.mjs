// What the web-view benchmarks share: medians and percentiles, the memory of a process tree
// from /proc, waiting for a file to gain lines, and a launch with profile folders of its own.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => performance.timeOrigin + performance.now();

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const at = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[at];
}
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name may hold spaces and parentheses; the fields after its last ')' are fixed.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

// `root` and every process below it.
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree.filter((pid) => existsSync(`/proc/${pid}`));
}

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    return { pid, name, rss: kb('Rss'), pss: kb('Pss'), uss: kb('Private_Clean') + kb('Private_Dirty'), dirty: kb('Private_Dirty') };
  } catch {
    return null;
  }
}

// RSS, PSS, USS (private pages) and private dirty pages (what the tree wrote: its heaps and
// data, not the file pages that only it maps, which count as private while no other process maps
// them) in KiB of the tree under `root`, in total and per process name.
export function treeMemory(root) {
  const processes = processTree(root).map(rollup).filter(Boolean);
  const byName = {};
  for (const p of processes) {
    const entry = (byName[p.name] ??= { count: 0, rss: 0, pss: 0, uss: 0 });
    entry.count += 1;
    entry.rss += p.rss;
    entry.pss += p.pss;
    entry.uss += p.uss;
  }
  return {
    rss: processes.reduce((sum, p) => sum + p.rss, 0),
    pss: processes.reduce((sum, p) => sum + p.pss, 0),
    uss: processes.reduce((sum, p) => sum + p.uss, 0),
    dirty: processes.reduce((sum, p) => sum + p.dirty, 0),
    byName,
    pids: processes.map((p) => p.pid),
  };
}

// The JSON lines of `file` so far; none while it does not exist.
export function jsonLines(file) {
  if (!existsSync(file)) return [];
  const values = [];
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (!line) continue;
    try {
      values.push(JSON.parse(line));
    } catch { /* a line still being written */ }
  }
  return values;
}

// The first line of `file` that `accept` takes, polled every 5 ms.
export async function waitForLine(file, accept, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const found = jsonLines(file).find(accept);
    if (found) return found;
    await sleep(5);
  }
  return undefined;
}

// Starts `binary` as on a first start: HOME and the XDG data, config and cache folders its own,
// under `scratch` (the sound routing of a with-pulseaudio HOME comes along), the test build's
// paint probe writing to `log`. `started` is taken just before the spawn; `stop()` ends the whole
// process tree and removes the folders.
export function freshLaunch(binary, scratch) {
  const home = mkdtempSync(join(scratch, 'run-'));
  for (const dir of ['data', 'config', 'cache']) mkdirSync(join(home, dir));
  const asoundrc = join(process.env.HOME ?? '/nonexistent', '.asoundrc');
  if (existsSync(asoundrc)) copyFileSync(asoundrc, join(home, '.asoundrc'));
  const log = join(home, 'paint.jsonl');
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), KELVARA_TEST_PAINT_LOG: log,
  };
  const started = now();
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    const tree = processTree(child.pid);
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    for (const pid of tree) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { child, started, log, stop };
}

export const mib = (kib) => (kib / 1024).toFixed(1);
export const fixed = (ms, digits = 0) => (Number.isFinite(ms) ? ms.toFixed(digits) : 'n/a');

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    return { pid, name, ticks: Number(fields[11]) + Number(fields[12]) }; // utime + stime
  } catch {
    return null;
  }
}

// The CPU the tree under `root` uses over `ms`, in % of one core: in total and per process name.
export async function treeCpu(root, ms) {
  const before = new Map(processTree(root).map(cpuTicks).filter(Boolean).map((p) => [p.pid, p]));
  const started = now();
  await sleep(ms);
  const after = processTree(root).map(cpuTicks).filter(Boolean);
  const seconds = (now() - started) / 1000;
  const byName = {};
  let total = 0;
  for (const p of after) {
    const used = p.ticks - (before.get(p.pid)?.ticks ?? 0);
    const percent = (100 * used) / TICKS_PER_SECOND / seconds;
    byName[p.name] = (byName[p.name] ?? 0) + percent;
    total += percent;
  }
  return { total, byName, seconds };
}

export const percentText = (cpu) => `${cpu.total.toFixed(1)} % (${Object.entries(cpu.byName)
  .filter(([, percent]) => percent >= 0.05).map(([name, percent]) => `${name} ${percent.toFixed(1)}`).join(', ') || 'nothing'})`;
