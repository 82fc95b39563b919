// A release on a loopback HTTPS feed, for the scripts that update the real application: a copy of
// the current build installed in a private folder, keys made with the minisign tool, the next
// build signed as version 0.2.0, a certificate made with the openssl tool, and the server.
//   const release = await startRelease({ currentBuild, nextBuild });
//   spawn(release.installed, ..., { env: { ...process.env, ...release.env } }); ... release.close();
// With `holdPackage` all but the package's last piece goes out at once and the rest only once
// `release.finishPackage()` is called: the download's progress stays on screen until then.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const NEXT_VERSION = '0.2.0';
const host = 'updates.test';
const feedPath = '/kelvara-releases/kelvara-tolkaro/latest.json';
const packagePath = `/kelvara-releases/kelvara-tolkaro/kelvara-tolkaro-${NEXT_VERSION}-x86_64`;

export async function startRelease({ currentBuild, nextBuild, holdPackage = false }) {
  const dir = mkdtempSync(join(tmpdir(), 'kt-update-release-'));
  const installed = join(dir, 'bin', 'kelvara-tolkaro');
  execFileSync('mkdir', ['-p', join(dir, 'bin'), join(dir, 'release')]);
  copyFileSync(currentBuild, installed);
  chmodSync(installed, 0o755);

  const quiet = { stdio: ['ignore', 'ignore', 'inherit'] };
  const cert = join(dir, 'cert.pem');
  const certKey = join(dir, 'cert-key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', `/CN=${host}`, '-addext', `subjectAltName=DNS:${host}`, '-keyout', certKey, '-out', cert],
  quiet);
  const publicKey = join(dir, 'release', 'release.pub');
  const secretKey = join(dir, 'release', 'release.key');
  execFileSync('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey], quiet);
  const packageFile = join(dir, 'release', `kelvara-tolkaro-${NEXT_VERSION}-x86_64`);
  copyFileSync(nextBuild, packageFile);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', packageFile, '-t', `kelvara-tolkaro ${NEXT_VERSION}`], quiet);
  const signature = readFileSync(`${packageFile}.minisig`).toString('base64');
  const packageBytes = readFileSync(packageFile);

  let port;
  const gate = (closed) => {
    let open;
    const opened = closed ? new Promise((resolve) => { open = resolve; }) : Promise.resolve();
    return { opened, open: () => open?.() };
  };
  const packageGate = gate(holdPackage);
  const server = createHttpsServer({ cert: readFileSync(cert), key: readFileSync(certKey) }, (request, response) => {
    if (request.url === feedPath) {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({
        version: NEXT_VERSION, notes: 'The next build', pub_date: '2026-01-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `https://${host}:${port}${packagePath}`, signature } },
      }));
    } else if (request.url === packagePath) {
      response.writeHead(200, { 'content-length': packageBytes.length });
      const last = Math.floor(packageBytes.length * 0.95);
      response.write(packageBytes.subarray(0, last));
      packageGate.opened.then(() => response.end(packageBytes.subarray(last)));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;

  return {
    dir, installed,
    finishPackage: packageGate.open,
    env: {
      KELVARA_TEST_UPDATE_FEED_URL: `https://${host}:${port}${feedPath}`,
      KELVARA_TEST_UPDATE_PUBLIC_KEY: readFileSync(publicKey).toString('base64'),
      KELVARA_TEST_UPDATE_CA_FILE: cert,
      KELVARA_TEST_UPDATE_RESOLVE: `${host}:${port}:127.0.0.1`,
    },
    close() {
      server.closeAllConnections?.();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
