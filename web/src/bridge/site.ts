// The account site, from the same build setting as the native side's account host, so the two
// can never disagree about which legal-document links are genuine.
declare const __ACCOUNT_SITE_HOST__: string;

export const ACCOUNT_SITE_HOST: string = __ACCOUNT_SITE_HOST__;
export const SITE_ORIGIN = `https://${ACCOUNT_SITE_HOST}`;
