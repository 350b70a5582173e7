// The links the page opens, by the names of the core's table of them: the core holds the
// addresses, so the page cannot ask for one the core would refuse (the page's tests check
// these names against the core's table); and the file manager, which shows a file or a
// folder. A failure of either is told in the line of the button pressed.
import { invoke } from './bridge';
import { type Line, showFailure, tell } from './failurelines';
import { errorText, failureText } from './failures';

export const LINKS = ['online', 'issue'] as const;
export type LinkName = (typeof LINKS)[number];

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
    tell(where, () => errorText(e));
    return;
  }
  await invoke('reveal', { path: target }).catch((e: unknown) => tell(where, () => failureText('reveal', e)));
}
