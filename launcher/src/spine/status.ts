// The status refresh: the core's status asked for, only the latest request's answer
// applied (an older one that comes last is dropped), then every part drawn from it
// through the panels' hook. There is no periodic poll: the panels ask after what changes it.
import { invoke } from './bridge';
import { setText } from './dom';
import { Latest } from './latest';
import type { Status } from './records';
import { page, panels } from './shell';

const statusRequests = new Latest();

// Asks for the status and applies the answer unless a newer request was made meanwhile;
// then it ends once that newer one has ended too, so what its caller reads next is the
// newest status there is (a start-up request outdated by another is not left without one).
let newest: Promise<void> = Promise.resolve();
export function refreshStatus(): Promise<void> {
  const latest = statusRequests.next();
  const asked = (async () => {
    let status: Status;
    try {
      status = await invoke<Status>('get_status');
    } catch {
      return; // it does not fail; a core without it leaves the page without a status
    }
    if (latest()) applyStatus(status);
    else await newest;
  })();
  newest = asked;
  return asked;
}

// The parts drawn from the status, without asking the core anything.
export function redrawStatusParts(): void {
  panels.statusDrawn(false);
}

function applyStatus(status: Status): void {
  page.status = status;
  page.gameRunning = status.gameRunning === true;
  page.gameStarting = (page.startAsked || status.gameStarting === true) && !page.gameRunning;
  if (status.rebuildRunning === true) page.jobRunning = true;
  setText('app-version', `v${status.version}`);
  panels.statusDrawn(true);
}
