// What the page benchmarks share: the events of a session with both channels listening, and the
// in-page measurement of animation frames while they arrive.
export const tickMs = 1000 / 60; // two level events and one transcript delta every 50 ms

// The events a session with both channels listening sends: levels alternate between the
// channels; the microphone's speech and the system's translation grow a segment by a word each
// delta and complete it after 40.
export function sessionEvents(seconds) {
  const payloads = [
    { channel: 'microphone', kind: 'status', status: 'listening' },
    { channel: 'system', kind: 'status', status: 'listening' },
  ];
  const ticks = Math.round((seconds * 1000) / tickMs);
  let levels = 0;
  let deltas = 0;
  for (let tick = 0; tick < ticks; ++tick) {
    if (tick % 3 !== 2) {
      const channel = levels++ % 2 ? 'system' : 'microphone';
      payloads.push({ channel, kind: 'level', level: 0.2 + 0.6 * Math.abs(Math.sin(tick / 7)) });
      continue;
    }
    const index = deltas++;
    const channel = index % 2 ? 'system' : 'microphone';
    const kind = channel === 'system' ? 'output_transcript' : 'input_transcript';
    const n = Math.floor(index / 2); // the channel's own count
    const segmentId = `segment-${Math.floor(n / 40)}`;
    const word = ` word${n}`;
    const completes = n % 40 === 39;
    payloads.push(completes ? { channel, kind: `${kind}_completed`, segmentId, text: '', delta: word }
                            : { channel, kind: `${kind}_delta`, segmentId, delta: word });
  }
  payloads.push({ channel: 'microphone', kind: 'status', status: 'idle' }, { channel: 'system', kind: 'status', status: 'idle' });
  return { payloads, levels, deltas };
}

// Runs in the page: animation frames (and long tasks, where the engine reports them) for
// `ms`, optionally while the feed runs; answers the frame gaps and the longest task.
export const measure = `
  const [ms, feed, event] = arguments;
  const bridge = window.__KELVARA__;
  const longTasks = PerformanceObserver.supportedEntryTypes?.includes('longtask');
  let longest = 0;
  const observer = longTasks ? new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  }) : null;
  observer?.observe({ type: 'longtask' });
  const frames = [];
  let running = true;
  const frame = (at) => { frames.push(at); if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  let received = 0;
  let unlisten = null;
  if (feed) {
    const handler = bridge.transformCallback(() => { received += 1; });
    const eventId = await bridge.invoke('shell_event_listen', { event, target: { kind: 'Any' }, handler });
    unlisten = () => bridge.invoke('shell_event_unlisten', { event, eventId });
    await bridge.invoke('test_emit_events', { event, payloads: feed, intervalMs: ${tickMs} });
  }
  await new Promise((resolve) => setTimeout(resolve, ms));
  running = false;
  observer?.disconnect();
  if (unlisten) await unlisten();
  const gaps = frames.slice(1).map((at, i) => at - frames[i]);
  done({ gaps, longTasks: !!longTasks, longest, received,
         transcriptEntries: document.querySelectorAll('.transcript-original, .transcript-translation').length });`;

export function summarize(result) {
  const budget = 1.5 * (1000 / 60);
  const slow = result.gaps.filter((gap) => gap > budget);
  const missed = result.gaps.reduce((sum, gap) => sum + Math.max(0, Math.round(gap / (1000 / 60)) - 1), 0);
  const longestGap = Math.max(...result.gaps);
  return { frames: result.gaps.length + 1, slow: slow.length, missed, longestGap, ...result };
}
