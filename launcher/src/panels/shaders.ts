// The shader cache line of the Performance view: where the cache is and how big, with
// its Clear button. Asked at start-up, when Performance opens and after clearing. A folder
// the player named (PS3_SHADER_CACHE) may hold their own files: the core moves it to the
// Trash, only once they say so, and where no Trash can take it the folder is shown for
// them to clear by hand; the launcher's own needs no question.
import { confirmed, invoke } from '../spine/bridge';
import { byId, setText, turnOff } from '../spine/dom';
import { errorKind, failureOf, failureText } from '../spine/failures';
import { homeRelative, sizeText } from '../spine/format';
import { t } from '../spine/i18n';
import { reveal } from '../spine/openers';
import type { ShaderCacheInfo } from '../spine/records';

let last: ShaderCacheInfo | null = null;
// The last failure to read the cache, worded at each drawing (a language switch redraws it).
let lastError: unknown = null;

export function drawShaderCache(extra = ''): void {
  let text: string;
  if (lastError !== null) text = failureText('shader_cache_info', lastError);
  else if (last?.path) text = t('sc.size', { size: sizeText(last.bytes), files: last.files, path: homeRelative(last.path) });
  else text = t('sc.off');
  if (extra) text += ` — ${extra}`;
  setText('sc-info', text);
  const clear = byId<HTMLButtonElement>('sc-clear');
  // A clear that would be refused stays offered, so its click says why (a file or a link
  // named by PS3_SHADER_CACHE counts no files of its own).
  if (clear) turnOff(clear, !last?.path || (last.files === 0 && !last.refused) || lastError !== null);
}

export async function refreshShaderCache(extra = ''): Promise<void> {
  try {
    last = await invoke<ShaderCacheInfo>('shader_cache_info');
    lastError = null;
  } catch (e) {
    lastError = e;
  }
  drawShaderCache(extra);
}

export function setUpShaders(): void {
  byId('sc-clear')?.addEventListener('click', async () => {
    // The folder as the settings name it now; one the clear would refuse is refused here,
    // before the player is asked about it.
    await refreshShaderCache();
    if (lastError !== null) return;
    if (last?.refused) return drawShaderCache(failureText('shader_cache_clear', failureOf(last.refused)));
    const named = last?.path && !last.own ? last.path : null;
    const asked = { title: t('sec.shaders'), kind: 'warning', okLabel: t('sc.trash'), cancelLabel: t('ui.dialogCancel'), destructive: true } as const;
    const told = (text: () => string) => void refreshShaderCache(text());
    if (named && !(await confirmed(t('sc.ask', { path: named }), asked, told))) return;
    try {
      await invoke('shader_cache_clear');
      await refreshShaderCache(t(named ? 'sc.trashed' : 'sc.cleared'));
    } catch (e) {
      await refreshShaderCache(failureText('shader_cache_clear', e));
      if (named && errorKind(e) === 'no-trash') await reveal(named, told);
    }
  });
}
