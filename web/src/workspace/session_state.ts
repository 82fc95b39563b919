// The live state of both channels and the session transcript, as one value that a pure reducer
// updates from the screen's own actions and from every realtime event of the native side.
import type { RealtimeChannel } from '../workspace_settings';
import { isPartialEntry } from './transcript_text';

export type ChannelStatus = 'idle' | 'starting' | 'listening' | 'stopping' | 'error';

export interface ChannelRuntime {
  status: ChannelStatus;
  level: number;
  error: string | null;
}

export interface TranscriptEntry {
  id: string;
  channel: RealtimeChannel;
  segmentId: string;
  inputText: string;
  outputText: string;
  inputFinal: boolean;
  outputFinal: boolean;
  /** Its channel's session ended before the entry was final: nothing can complete it any more. */
  ended: boolean;
  createdAt: number;
}

export interface WorkspaceSessionState {
  channels: Record<RealtimeChannel, ChannelRuntime>;
  transcript: TranscriptEntry[];
}

/** What the native side sends on "realtime:event"; only the keys that are set are present. */
export interface RealtimeEventPayload {
  channel: RealtimeChannel;
  kind: string;
  segmentId?: string;
  delta?: string;
  text?: string;
  status?: ChannelStatus;
  level?: number | null;
  message?: string;
}

export type WorkspaceSessionAction =
  | { type: 'starting'; channel: RealtimeChannel }
  | { type: 'stopping'; channel: RealtimeChannel }
  | { type: 'clear-transcript' }
  /** `receivedAt` stamps a new entry; taken when the action is built so the reducer stays pure. */
  | { type: 'event'; event: RealtimeEventPayload; receivedAt?: number };

export const REALTIME_FAILED = 'Realtime audio failed.';

const idleChannel = (): ChannelRuntime => ({ status: 'idle', level: 0, error: null });

export const initialSessionState = (): WorkspaceSessionState => ({
  channels: { microphone: idleChannel(), system: idleChannel() },
  transcript: [],
});

export const isChannelActive = (channel: ChannelRuntime): boolean =>
  channel.status === 'starting' || channel.status === 'listening' || channel.status === 'stopping';

export function clampLevel(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

function updateChannel(state: WorkspaceSessionState, channel: RealtimeChannel, patch: Partial<ChannelRuntime>): WorkspaceSessionState {
  const current = state.channels[channel];
  const next = { ...current, ...patch };
  if (next.status === current.status && next.level === current.level && next.error === current.error) return state;
  return { ...state, channels: { ...state.channels, [channel]: next } };
}

const TRANSCRIPT_KINDS = new Set([
  'input_transcript_delta', 'input_transcript_completed', 'output_transcript_delta', 'output_transcript_completed',
]);

/** A completion's own text wins, unless it is empty: the native side sends "" when the provider
 *  left the text out, and wiping what the deltas built would take away what the user has read. */
function completedText(current: string, event: RealtimeEventPayload): string {
  if (typeof event.text === 'string' && event.text !== '') return event.text;
  return current + (event.delta ?? '');
}

function applyTranscript(entry: TranscriptEntry, event: RealtimeEventPayload): TranscriptEntry {
  switch (event.kind) {
    case 'input_transcript_delta': return { ...entry, inputText: entry.inputText + (event.delta ?? '') };
    case 'input_transcript_completed': return { ...entry, inputText: completedText(entry.inputText, event), inputFinal: true };
    case 'output_transcript_delta': return { ...entry, outputText: entry.outputText + (event.delta ?? '') };
    default: return { ...entry, outputText: completedText(entry.outputText, event), outputFinal: true };
  }
}

function sameEntry(a: TranscriptEntry, b: TranscriptEntry): boolean {
  return a.inputText === b.inputText && a.outputText === b.outputText && a.inputFinal === b.inputFinal && a.outputFinal === b.outputFinal;
}

// Deltas go to the newest segments, so the search starts at the end of a long list.
function findEntry(transcript: readonly TranscriptEntry[], id: string): number {
  for (let at = transcript.length - 1; at >= 0; --at) if (transcript[at].id === id) return at;
  return -1;
}

/** A session that reached "idle" or "error" sends nothing more, so its channel's unfinished
 *  entries are ended where they stand; their texts stay. */
function endChannelEntries(state: WorkspaceSessionState, channel: RealtimeChannel): WorkspaceSessionState {
  if (isChannelActive(state.channels[channel])) return state;
  let transcript: TranscriptEntry[] | null = null;
  state.transcript.forEach((entry, at) => {
    if (entry.channel !== channel || !isPartialEntry(entry)) return;
    transcript ??= state.transcript.slice();
    transcript[at] = { ...entry, ended: true };
  });
  return transcript ? { ...state, transcript } : state;
}

function applyTranscriptEvent(state: WorkspaceSessionState, event: RealtimeEventPayload, receivedAt: number): WorkspaceSessionState {
  if (!TRANSCRIPT_KINDS.has(event.kind)) return state;
  if (typeof event.segmentId !== 'string' || event.segmentId === '') return state;
  const id = `${event.channel}:${event.segmentId}`;
  const at = findEntry(state.transcript, id);
  if (at < 0) {
    const fresh: TranscriptEntry = {
      id, channel: event.channel, segmentId: event.segmentId, inputText: '', outputText: '',
      inputFinal: false, outputFinal: false, ended: false, createdAt: receivedAt,
    };
    return { ...state, transcript: [...state.transcript, applyTranscript(fresh, event)] };
  }
  const before = state.transcript[at];
  const after = applyTranscript(before, event);
  if (sameEntry(before, after)) return state;
  const transcript = state.transcript.slice();
  transcript[at] = after;
  return { ...state, transcript };
}

function applyEvent(state: WorkspaceSessionState, event: RealtimeEventPayload, receivedAt: number): WorkspaceSessionState {
  const channel = event.channel;
  if (channel !== 'microphone' && channel !== 'system') return state;
  switch (event.kind) {
    case 'status': {
      const status = event.status ?? 'idle';
      const current = state.channels[channel];
      return endChannelEntries(updateChannel(state, channel, {
        status,
        level: status === 'idle' ? 0 : current.level,
        error: status === 'error' ? (event.message ?? current.error) : null,
      }), channel);
    }
    case 'level':
      return updateChannel(state, channel, { level: clampLevel(event.level) });
    case 'error': {
      const message = typeof event.message === 'string' ? event.message.trim() : '';
      return endChannelEntries(updateChannel(state, channel, { status: 'error', level: 0, error: message || REALTIME_FAILED }), channel);
    }
    default:
      return applyTranscriptEvent(state, event, receivedAt);
  }
}

export function workspaceSessionReducer(state: WorkspaceSessionState, action: WorkspaceSessionAction): WorkspaceSessionState {
  switch (action.type) {
    case 'starting': return updateChannel(state, action.channel, { status: 'starting', error: null });
    case 'stopping': return updateChannel(state, action.channel, { status: 'stopping', error: null, level: 0 });
    case 'clear-transcript': return state.transcript.length ? { ...state, transcript: [] } : state;
    case 'event': return applyEvent(state, action.event, action.receivedAt ?? 0);
    default: return state;
  }
}
