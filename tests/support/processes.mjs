// What /proc says of a process: its environment, its children for the checks that a restart
// leaves no zombie behind, and the files it holds open.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

const childrenOf = (pid) => readdirSync(`/proc/${pid}/task`).flatMap((task) =>
  readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(' ').filter(Boolean).map(Number));

const stateOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return undefined;
  }
};

export const zombieChildrenOf = (pid) => childrenOf(pid).filter((child) => stateOf(child) === 'Z');

export const environOf = (pid) => Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
  .filter(Boolean).map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));

// The files (not pipes, sockets, memory files or deleted files) the descriptors of `pid` hold,
// sorted, each as often as it is open.
export const filesOf = (pid) => readdirSync(`/proc/${pid}/fd`).flatMap((fd) => {
  try {
    return [readlinkSync(`/proc/${pid}/fd/${fd}`)];
  } catch {
    return [];
  }
}).filter((target) => target.startsWith('/') && !target.startsWith('/memfd:') && !target.endsWith(' (deleted)'))
  .sort();
