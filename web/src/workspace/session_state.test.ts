import { describe, expect, it } from 'vitest';
import {
  initialSessionState, isChannelActive, REALTIME_FAILED, workspaceSessionReducer, type RealtimeEventPayload,
  type WorkspaceSessionAction, type WorkspaceSessionState,
} from './session_state';
import { isPartialEntry } from './transcript_text';

const ev = (event: RealtimeEventPayload, receivedAt = 1000): WorkspaceSessionAction => ({ type: 'event', event, receivedAt });
const mic = (kind: string, rest: Partial<RealtimeEventPayload> = {}) => ev({ channel: 'microphone', kind, ...rest });
const sys = (kind: string, rest: Partial<RealtimeEventPayload> = {}) => ev({ channel: 'system', kind, ...rest });
const run = (actions: WorkspaceSessionAction[], from = initialSessionState()) => actions.reduce(workspaceSessionReducer, from);
const texts = (state: WorkspaceSessionState) =>
  state.transcript.map((e) => [e.id, e.inputText, e.outputText, e.inputFinal, e.outputFinal]);

describe('the transcript over event sequences', () => {
  it.each<[string, WorkspaceSessionAction[], unknown[]]>([
    ['a completion replaces what the deltas built', [
      mic('input_transcript_delta', { segmentId: 'a', delta: 'Hel' }), mic('input_transcript_delta', { segmentId: 'a', delta: 'lo' }),
      mic('input_transcript_completed', { segmentId: 'a', text: 'Hello there' }),
    ], [['microphone:a', 'Hello there', '', true, false]]],
    ['a completion with an empty text keeps the deltas', [
      mic('input_transcript_delta', { segmentId: 'a', delta: 'Hello' }), mic('input_transcript_completed', { segmentId: 'a', text: '' }),
    ], [['microphone:a', 'Hello', '', true, false]]],
    ['a completion without text appends its delta', [
      mic('input_transcript_delta', { segmentId: 'a', delta: 'Hel' }), mic('input_transcript_completed', { segmentId: 'a', delta: 'lo' }),
    ], [['microphone:a', 'Hello', '', true, false]]],
    ['a completion with neither only marks the entry final', [
      mic('output_transcript_delta', { segmentId: 'a', delta: 'Привет' }), mic('output_transcript_completed', { segmentId: 'a' }),
    ], [['microphone:a', '', 'Привет', false, true]]],
    ['a delta after the completion is still appended', [
      mic('input_transcript_completed', { segmentId: 'a', text: 'Hi' }), mic('input_transcript_delta', { segmentId: 'a', delta: '!' }),
    ], [['microphone:a', 'Hi!', '', true, false]]],
    ['one segment id on both channels gives two entries, in arrival order', [
      sys('input_transcript_delta', { segmentId: 's1', delta: 'one' }), mic('input_transcript_delta', { segmentId: 's1', delta: 'two' }),
      sys('output_transcript_delta', { segmentId: 's1', delta: 'uno' }),
    ], [['system:s1', 'one', 'uno', false, false], ['microphone:s1', 'two', '', false, false]]],
    ['an empty or missing segment id, or an unknown kind, creates nothing', [
      mic('input_transcript_delta', { segmentId: '', delta: 'x' }), mic('input_transcript_delta', { delta: 'x' }),
      mic('speech_started', { segmentId: 'a', delta: 'x' }),
    ], []],
    ['clearing empties the list; an old segment id then starts a new entry', [
      mic('input_transcript_delta', { segmentId: 'a', delta: 'old' }), { type: 'clear-transcript' },
      ev({ channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta: 'new' }, 5000),
    ], [['microphone:a', 'new', '', false, false]]],
  ])('%s', (_, actions, expected) => {
    expect(texts(run(actions))).toEqual(expected);
  });

  it('stamps a new entry with the time its action was built, and keeps it on updates', () => {
    const state = run([mic('input_transcript_delta', { segmentId: 'a', delta: 'x' }), ev({ channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta: 'y' }, 9000)]);
    expect(state.transcript[0].createdAt).toBe(1000);
  });
});

describe('rows of a session that ended', () => {
  const live = (state: WorkspaceSessionState) => state.transcript.filter(isPartialEntry).map((e) => e.id);
  const listening = [mic('status', { status: 'listening' }), sys('status', { status: 'listening' })];
  const midSegment = [
    ...listening,
    mic('input_transcript_delta', { segmentId: 'a', delta: 'Hel' }),
    sys('input_transcript_completed', { segmentId: 'b', text: 'Bonjour' }), sys('output_transcript_delta', { segmentId: 'b', delta: 'Hi' }),
    mic('input_transcript_completed', { segmentId: 'c', text: 'done' }),
  ];
  it.each<[string, WorkspaceSessionAction[], string[]]>([
    ['while both sessions run, unfinished rows are live', midSegment, ['microphone:a', 'system:b']],
    ['"idle" ends the channel\'s unfinished rows, not the other channel\'s', [...midSegment, mic('status', { status: 'idle' })], ['system:b']],
    ['an error payload ends them', [...midSegment, sys('error', { message: 'closed' })], ['microphone:a']],
    ['a status "error" ends them', [...midSegment, sys('status', { status: 'error' })], ['microphone:a']],
    ['"stopping" does not: the drain may still complete them', [...midSegment, { type: 'stopping', channel: 'microphone' }], ['microphone:a', 'system:b']],
    ['a new session does not revive them; its own rows are live', [
      ...midSegment, mic('status', { status: 'idle' }), { type: 'starting', channel: 'microphone' }, mic('status', { status: 'listening' }),
      mic('input_transcript_delta', { segmentId: 'd', delta: 'next' }),
    ], ['system:b', 'microphone:d']],
  ])('%s', (_, actions, expected) => {
    expect(live(run(actions))).toEqual(expected);
  });

  it('keeps the texts and the places of the rows it ends', () => {
    const before = run(midSegment);
    const after = workspaceSessionReducer(before, mic('status', { status: 'idle' }));
    expect(texts(after)).toEqual(texts(before));
    expect(after.transcript[1]).toBe(before.transcript[1]);
  });
});

describe('channel state', () => {
  const channel = (state: WorkspaceSessionState, name: 'microphone' | 'system' = 'microphone') => state.channels[name];
  it.each<[string, WorkspaceSessionAction[], { status: string; level: number; error: string | null }]>([
    ['level 1.7 clamps to 1', [mic('level', { level: 1.7 })], { status: 'idle', level: 1, error: null }],
    ['level -0.2 clamps to 0', [mic('level', { level: 0.5 }), mic('level', { level: -0.2 })], { status: 'idle', level: 0, error: null }],
    ['level null gives 0', [mic('level', { level: 0.5 }), mic('level', { level: null })], { status: 'idle', level: 0, error: null }],
    ['"idle" after a level clears the level and the error', [
      mic('error', { message: 'boom' }), mic('status', { status: 'listening' }), mic('level', { level: 0.8 }), mic('status', { status: 'idle' }),
    ], { status: 'idle', level: 0, error: null }],
    ['a status without a status is idle', [mic('status', { status: 'listening' }), mic('status')], { status: 'idle', level: 0, error: null }],
    ['"error" without a message keeps the earlier message', [mic('error', { message: ' lost ' }), mic('status', { status: 'error' })],
      { status: 'error', level: 0, error: 'lost' }],
    ['"error" without a message on a fresh channel leaves no message', [mic('status', { status: 'error' })], { status: 'error', level: 0, error: null }],
    ['a status "error" with a message sets it', [mic('status', { status: 'error', message: 'denied' })], { status: 'error', level: 0, error: 'denied' }],
    ['an error of spaces stores the fixed text', [mic('level', { level: 0.4 }), mic('error', { message: '   ' })],
      { status: 'error', level: 0, error: REALTIME_FAILED }],
    ['starting keeps the level and clears the error', [mic('error', { message: 'x' }), mic('level', { level: 0.3 }), { type: 'starting', channel: 'microphone' }],
      { status: 'starting', level: 0.3, error: null }],
    ['stopping drops the level', [mic('status', { status: 'listening' }), mic('level', { level: 0.3 }), { type: 'stopping', channel: 'microphone' }],
      { status: 'stopping', level: 0, error: null }],
  ])('%s', (_, actions, expected) => {
    const state = run(actions);
    expect(channel(state)).toEqual(expected);
    expect(channel(state, 'system')).toEqual({ status: 'idle', level: 0, error: null });
  });

  it.each([
    ['an unknown kind with a segment id', mic('speech_started', { segmentId: 'a' })],
    ['a transcript event without a segment id', mic('input_transcript_delta', { delta: 'x' })],
    ['the same level again', mic('level', { level: 0.5 })],
    ['a status that changes nothing', mic('status', { status: 'listening' })],
    ['an empty delta on an existing entry', mic('input_transcript_delta', { segmentId: 'a', delta: '' })],
    ['an unknown channel', ev({ channel: 'speaker' as 'system', kind: 'level', level: 1 })],
  ])('%s returns the very same state', (_, action) => {
    const state = run([mic('status', { status: 'listening' }), mic('level', { level: 0.5 }), mic('input_transcript_delta', { segmentId: 'a', delta: 'x' })]);
    expect(workspaceSessionReducer(state, action)).toBe(state);
  });

  it('a level event keeps the transcript list itself, so the transcript does not re-render', () => {
    const state = run([mic('input_transcript_delta', { segmentId: 'a', delta: 'x' })]);
    expect(workspaceSessionReducer(state, mic('level', { level: 0.2 })).transcript).toBe(state.transcript);
  });

  it.each([['idle', false], ['starting', true], ['listening', true], ['stopping', true], ['error', false]] as const)(
    'a channel that is %s is active: %s', (status, active) => {
      expect(isChannelActive({ status, level: 0, error: null })).toBe(active);
    });
});
