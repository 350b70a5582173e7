// Shared head of the road checks (after common.js, before each): the native dialogs
// answered in the page, since the window's file choosers cannot be clicked under Xvfb:
// an open dialog chooses @ISO@, a question is answered yes (as the window answers: in the
// channel's rejection).
const channel = window.webkit.messageHandlers.tol;
const post = channel.postMessage.bind(channel);
const dialogs = [];
channel.postMessage = (message) => {
  const m = JSON.parse(message);
  if (!m.dialog) return post(message);
  dialogs.push(m);
  return Promise.reject(new Error(JSON.stringify({ ok: m.dialog === 'ask' ? true : '@ISO@' })));
};
await until(() => window.__tolPageReady === true || document.getElementById('app-version').textContent !== '');
