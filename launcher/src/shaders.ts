// The shader cache line of the Performance view: where the cache is and how big, with
// its Clear button. Asked at start-up, when Performance opens and after clearing.
import { invoke } from './bridge';
import { byId, setText } from './dom';
import { errorText } from './failures';
import { homeRelative, sizeText } from './format';
import { t } from './i18n';
import type { ShaderCacheInfo } from './records';

let last: ShaderCacheInfo | null = null;
let lastError = '';

export function drawShaderCache(extra = ''): void {
  let text: string;
  if (lastError) text = lastError;
  else if (last?.path) text = t('sc.size', { size: sizeText(last.bytes), files: last.files, path: homeRelative(last.path) });
  else text = t('sc.off');
  if (extra) text += ` — ${extra}`;
  setText('sc-info', text);
  const clear = byId<HTMLButtonElement>('sc-clear');
  if (clear) clear.disabled = !last?.path || last.files === 0 || !!lastError;
}

export async function refreshShaderCache(extra = ''): Promise<void> {
  try {
    last = await invoke<ShaderCacheInfo>('shader_cache_info');
    lastError = '';
  } catch (e) {
    lastError = errorText(e);
  }
  drawShaderCache(extra);
}

export function setUpShaders(): void {
  byId('sc-clear')?.addEventListener('click', async () => {
    try {
      await invoke('shader_cache_clear');
      await refreshShaderCache(t('sc.cleared'));
    } catch (e) {
      await refreshShaderCache(errorText(e));
    }
  });
}
