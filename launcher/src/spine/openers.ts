// Opening what lies outside the page: a link of the core's table (links.ts) in the
// browser, and a file or folder in the file manager. A failure of either is told in the
// line of the button pressed.
import { invoke } from './bridge';
import { type Line, showFailure, tellFailure } from './failurelines';
import { errorText, failureText } from './failures';
import type { LinkName } from './links';

// Opens a link of the core's table (`link`), or an address the core gave the page (a
// release's page), in the browser; a failure shows in the panel's message line.
export async function openLink(link: LinkName | { url: string }, lineId: string): Promise<void> {
  const args = typeof link === 'string' ? { link } : { url: link.url };
  await invoke('open_url', args).catch((e: unknown) => showFailure(lineId, 'open_url', e));
}

// Shows a file or folder in the file manager; `path` may first have to be asked for. A
// failure of either is told on `where`.
export async function reveal(path: string | (() => Promise<string>), where: Line): Promise<void> {
  let target: string;
  try {
    target = typeof path === 'string' ? path : await path();
  } catch (e) {
    tellFailure(where, () => errorText(e));
    return;
  }
  await invoke('reveal', { path: target }).catch((e: unknown) => tellFailure(where, () => failureText('reveal', e)));
}
