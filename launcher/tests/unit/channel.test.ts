// The way an answer crosses the window's channel: only a rejection holding an answer's
// text is an answer; anything else (no channel, a reply that resolves, a failure of the
// channel's own) is the core not reached, told in the page's words and never read as an
// answer, a question's included.
import assert from 'node:assert/strict';
import test from 'node:test';
import { type Channel, exchange, standInChannel } from '../../src/spine/channel';
import { CoreUnreachable, errorText, failureText } from '../../src/spine/failures';
import { setLanguage } from '../../src/spine/i18n';

const answering = (text: string): Channel => standInChannel(async () => text);
const rejecting = (e: unknown): Channel => ({ postMessage: () => Promise.reject(e) });

test('a rejection holding an answer is the answer; anything else is the core not reached', async () => {
  const cases: [string, Channel | undefined, object | null][] = [
    ['an answer', answering('{"ok":[1,"x"]}'), { ok: [1, 'x'] }],
    ['a failure', answering('{"err":"no","kind":"no-disc"}'), { err: 'no', kind: 'no-disc' }],
    ['a yes to a question', answering('{"ok":true}'), { ok: true }],
    ['no channel', undefined, null],
    // A stand-in or wrapper that resolves with the answer: not how the window answers.
    ['a resolved answer', { postMessage: async () => '{"ok":true}' }, null],
    ['a resolved nothing', { postMessage: async () => undefined }, null],
    ["the channel's own failure", rejecting(new Error('Message handler is gone')), null],
    ['a rejection of no answer', answering('{"answer":true}'), null],
    ['a rejection of a bare value', answering('true'), null],
    ['a rejection that is no Error', rejecting('{"ok":true}'), null],
  ];
  for (const [what, channel, expected] of cases) {
    const got = await exchange(channel, '{"call":"x"}').then(
      (a) => a,
      (e: unknown) => (e instanceof CoreUnreachable ? null : e),
    );
    assert.deepEqual(got, expected, what);
  }
});

test('the stand-in channel hands the message over and brings the answer back as the window does', async () => {
  const seen: string[] = [];
  const channel = standInChannel(async (m) => (seen.push(m), JSON.stringify({ ok: m.length })));
  assert.deepEqual(await exchange(channel, 'four'), { ok: 4 });
  assert.deepEqual(seen, ['four']);
  // Its reply rejects: a page reading resolved replies as answers would fail here.
  await assert.rejects(channel.postMessage('{}'), (e: unknown) => e instanceof Error && e.message === '{"ok":2}');
});

test("a core not reached is told in the page's language wherever a failure is told", () => {
  try {
    for (const [lang, words] of [['en', "The launcher's core is not reachable."], ['pt-BR', 'O núcleo do launcher não está acessível.']]) {
      setLanguage(lang);
      assert.equal(errorText(new CoreUnreachable()), words);
      assert.equal(failureText('saves_copy', new CoreUnreachable()), words);
      assert.equal(failureText('steam_add', new CoreUnreachable()).includes(words), true);
    }
  } finally {
    setLanguage('en');
  }
});
