// Certificates for the fake sources, made with the openssl CLI: a test CA, a server certificate
// for 127.0.0.1 and localhost signed by it, and a self-signed one for the same names that the CA
// did not sign (a client that trusts only the CA must refuse it).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

const NAMES = 'subjectAltName=IP:127.0.0.1,DNS:localhost';
const FILES = {
  caFile: 'ca.pem', caKeyFile: 'ca.key',
  certFile: 'server.pem', keyFile: 'server.key',
  wrongCertFile: 'wrong.pem', wrongKeyFile: 'wrong.key',
};

function openssl(cwd, ...args) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

const newKey = (cwd, file) => openssl(cwd, 'genpkey', '-algorithm', 'EC',
  '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', file);

function make(cwd) {
  newKey(cwd, FILES.caKeyFile);
  openssl(cwd, 'req', '-x509', '-new', '-key', FILES.caKeyFile, '-out', FILES.caFile,
    '-days', '3650', '-subj', '/CN=Mirt test CA');

  newKey(cwd, FILES.keyFile);
  openssl(cwd, 'req', '-new', '-key', FILES.keyFile, '-out', 'server.csr',
    '-subj', '/CN=127.0.0.1');
  writeFileSync(join(cwd, 'server.ext'),
    `${NAMES}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl(cwd, 'x509', '-req', '-in', 'server.csr', '-CA', FILES.caFile, '-CAkey', FILES.caKeyFile,
    '-set_serial', '2', '-days', '3650', '-extfile', 'server.ext', '-out', FILES.certFile);

  newKey(cwd, FILES.wrongKeyFile);
  openssl(cwd, 'req', '-x509', '-new', '-key', FILES.wrongKeyFile, '-out', FILES.wrongCertFile,
    '-days', '3650', '-subj', '/CN=127.0.0.1', '-addext', NAMES);
}

// dir: a folder of its own for these files. Made once: later calls, also from other processes
// running at the same time, reuse what is there. Returns the absolute paths of the files.
export function certificates(dir) {
  dir = resolve(dir);
  const paths = Object.fromEntries(Object.entries(FILES).map(([k, f]) => [k, join(dir, f)]));
  const complete = () => Object.values(paths).every((p) => existsSync(p));
  if (complete()) return paths;
  // Made aside and renamed into place in one step, so a concurrent caller sees all or nothing.
  mkdirSync(dirname(dir), { recursive: true });
  const aside = mkdtempSync(join(dirname(dir), '.tls-'));
  try {
    make(aside);
    renameSync(aside, dir);
  } catch (e) {
    if (!['ENOTEMPTY', 'EEXIST'].includes(e.code)) throw e;
  } finally {
    rmSync(aside, { recursive: true, force: true });
  }
  if (!complete()) throw new Error(`${dir} holds other files than the test certificates`);
  return paths;
}
