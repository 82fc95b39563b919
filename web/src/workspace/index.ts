export { Workspace, type WorkspaceProps } from './Workspace';
export { realtimeApi, type RealtimeApi, type RealtimeStartRequest } from './realtime_api';
export { workspaceSessionReducer, initialSessionState, isChannelActive, clampLevel } from './session_state';
export type { ChannelRuntime, RealtimeEventPayload, TranscriptEntry, WorkspaceSessionState } from './session_state';
export { validateStart, findFeedbackConflict, startValidationMessage, feedbackMessage } from './start_validation';
export { buildTranscriptExport, formatTranscriptTime } from './transcript_text';
