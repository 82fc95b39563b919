// The page's only way to the native side, and the errors its account commands fail with.
export { invokeCommand, listenEvent, type EventRecord, type PageBridge } from './core';
export {
  ApiError, GENERIC_ERROR_MESSAGE, isApiError, isNativeErrorObject, localRefusal, rejectionMessage, toApiError,
  type ApiErrorBody, type ErrorParams, type FieldError, type NativeErrorObject,
} from './errors';
export { NativeAuthClient, nativeAuthClient, invokeAuthCommand, toLegalAcceptances, type LoginResult } from './auth_client';
export { desktopAuthApi, type Unlisten } from './desktop_auth';
export { updateApi } from './update';
export { authErrorText } from './error_text';
export { isAudioDeviceInventory, isAuthSnapshot, isUpdateProgress, isUpdateSnapshot } from './guards';
export { ACCOUNT_SITE_HOST, SITE_ORIGIN } from './site';
export type * from './types';
