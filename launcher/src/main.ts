// The page's start: reads the settings and shows the page in their language.
import { invoke } from './bridge';

interface Settings {
  uiLang?: string;
}

// Exactly "en" is English; anything else is Brazilian Portuguese.
function pageLanguage(uiLang: unknown): 'en' | 'pt-BR' {
  return uiLang === 'en' ? 'en' : 'pt-BR';
}

async function start(): Promise<void> {
  const settings = await invoke<Settings>('get_settings');
  const lang = pageLanguage(settings.uiLang);
  document.documentElement.lang = lang;
  const select = document.getElementById('ui-lang') as HTMLSelectElement | null;
  if (select) select.value = lang;
}

start().catch((e: unknown) => console.error('start-up failed:', e));
