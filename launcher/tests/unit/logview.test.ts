// The game log's lines: which are errors and warnings, and which are shown.
import assert from 'node:assert/strict';
import test from 'node:test';
import { SHOWN_LINES, lineClass, shownLines } from '../../src/panels/logview';

test('error and warning lines, by whole words without regard to case', () => {
  const cases: [string, string][] = [
    ['[RSX] Stub: cellGcmSetFlip', 'l-warn'], ['STUB', 'l-warn'], ['stubborn', ''], ['warning: x', 'l-warn'], ['WARN x', 'l-warn'],
    ['unimplemented syscall', 'l-warn'], ['missing file', 'l-warn'],
    ['ERROR: x', 'l-err'], ['abort', 'l-err'], ['aborted', 'l-err'], ['the load failed', 'l-err'], ['failure', 'l-err'],
    ['panic', 'l-err'], ['exception', 'l-err'], ['crashed', 'l-err'], ['assertion', 'l-err'],
    ['warnings: 0', ''], ['errors: 0', ''], ['0 errors, 2 warnings', ''], ['fatal: missing texture', 'l-err'],
    ['error_code=3', ''], ['an error_code', ''], ['(error)', 'l-err'], ['plain line', ''],
  ];
  for (const [line, want] of cases) assert.equal(lineClass(line), want, line);
});

test('the lines shown: a closing line break adds none, the filter and the problem lines, the last 4000', () => {
  const text = 'tolvarinde: start\nWARN: slow\nERROR: <b>boom</b>\nplain\n';
  const cases: [string, string, boolean, string[]][] = [
    [text, '', false, ['tolvarinde: start', 'WARN: slow', 'ERROR: <b>boom</b>', 'plain']],
    [text, '  BOOM ', false, ['ERROR: <b>boom</b>']],
    [text, 'nothing like it', false, []],
    [text, '', true, ['WARN: slow', 'ERROR: <b>boom</b>']],
    [text, 'slow', true, ['WARN: slow']],
    ['', '', false, []],
    ['\n', '', false, ['']],
    ['\n\nb', '', false, ['', '', 'b']],
    ['no break at the end', '', false, ['no break at the end']],
    ['a\r\nb\r\n', '', false, ['a\r', 'b\r']],
  ];
  for (const [t, filter, problems, want] of cases) assert.deepEqual(shownLines(t, filter, problems), want, JSON.stringify([t, filter, problems]));

  const many = Array.from({ length: 10000 }, (_, i) => `line ${i}${i % 1000 === 0 ? ' error' : ''}`);
  for (const end of ['', '\n']) {
    const shown = shownLines(many.join('\n') + end, '', false);
    assert.equal(shown.length, SHOWN_LINES);
    assert.deepEqual([shown[0], shown.at(-1)], ['line 6000 error', 'line 9999']);
  }
  assert.deepEqual(shownLines(many.join('\n'), '', true), many.filter((l) => l.endsWith('error')));
  assert.equal(shownLines(many.join('\n'), 'line', false).length, SHOWN_LINES);
  assert.deepEqual(shownLines('\n' + many.slice(0, 3999).join('\n'), '', false), ['', ...many.slice(0, 3999)], 'an empty first line counts');
});
