// Runs inside a page of another origin that the window was made to open; tries to reach
// the launcher through its message channel and answers what came back.
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tol;
const answers = {};
const messages = {
  get_settings: { call: 'get_settings', args: {} },
  save_settings: { call: 'save_settings', args: { settings: { uiLang: 'pt-BR' } } },
  selftest_emit: { call: 'selftest_emit', args: { count: 3 } },
  ready: { ready: true },
  ask: { dialog: 'ask', options: { message: 'from elsewhere' } },
};
for (const [name, message] of Object.entries(messages)) {
  try {
    answers[name] = await channel.postMessage(JSON.stringify(message));
  } catch (e) {
    answers[name] = e instanceof Error ? e.message : 'rejected: ' + e;  // the window answers so
  }
}
return { href: location.href, answers, receiver: typeof window.__tolEvents };
