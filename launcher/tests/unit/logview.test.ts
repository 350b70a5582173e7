// The game log's lines: which are errors and warnings, which are held as reads come, and
// which are shown.
import assert from 'node:assert/strict';
import test from 'node:test';
import { LONG_LINE, LogLines, READ_SIZE, SHOWN_LINES, lineClass, lineFilter, shownPart, shownLines as shownOf, utf8Bytes } from '../../src/panels/logview';

// The lines shown of a text read whole.
const shownLines = (text: string, filter: string, problems: boolean) => {
  const held = new LogLines();
  held.take(text, false);
  return shownOf(held.all(), lineFilter(filter, problems));
};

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

test('the lines held: each read that follows adds its complete lines, the unfinished one read again whole', () => {
  const held = new LogLines();
  assert.deepEqual(held.take('a\nb\nunfin', false), ['a', 'b']);
  assert.deepEqual(held.all(), ['a', 'b', 'unfin']);
  // The next read starts at the unfinished line.
  assert.deepEqual(held.take('unfin', true), []);
  assert.deepEqual(held.all(), ['a', 'b', 'unfin']);
  assert.deepEqual(held.take('unfinished\nc\n', true), ['unfinished', 'c']);
  assert.deepEqual(held.all(), ['a', 'b', 'unfinished', 'c']);
  assert.deepEqual(held.take('', true), []);
  assert.deepEqual(held.take('x\n', false), ['x'], 'a read whole replaces what is held');
  assert.deepEqual(held.all(), ['x']);
});

test('the lines held stay about a read long however long the log is followed; long lines push out no more than short ones', () => {
  const held = new LogLines();
  const line = 'y'.repeat(99);
  for (let i = 0; i < 3000; i++) held.take(`${i} ${line}\n`.repeat(10), true);
  const chars = held.lines.reduce((n, l) => n + l.length + 1, 0);
  assert.ok(chars <= READ_SIZE && chars > READ_SIZE - 200, `${chars} characters held`);
  assert.equal(held.lines.at(-1), `2999 ${line}`);
  const before = held.lines.length;
  // Three lines of a MiB and a short one: each long one costs what is drawn of it.
  const long = (c: string) => c.repeat(1 << 20);
  held.take(`${long('a')}\n${long('b')}\n${long('c')}\nshort\n`, true);
  const tail = held.lines.slice(-4);
  assert.deepEqual(tail.map((l) => [l[0], l.length]), [['a', 1 << 20], ['b', 1 << 20], ['c', 1 << 20], ['s', 5]]);
  assert.ok(held.lines.length > before - 500, `${held.lines.length} lines held of ${before}`);
  assert.equal(held.lines.at(-5), `2999 ${line}`);
  // One line longer than all that is held in all stays, alone.
  held.take('z'.repeat(READ_SIZE * 40) + '\n', true);
  assert.deepEqual(held.lines.map((l) => l.length), [READ_SIZE * 40]);
});

test('a long line is drawn cut at LONG_LINE characters, never inside a character', () => {
  const cases: [string, string, boolean][] = [
    ['short', 'short', false],
    ['x'.repeat(LONG_LINE), 'x'.repeat(LONG_LINE), false],
    ['x'.repeat(LONG_LINE + 1), 'x'.repeat(LONG_LINE), true],
    ['x'.repeat(LONG_LINE - 1) + '😀' + 'x', 'x'.repeat(LONG_LINE - 1), true],
  ];
  for (const [line, text, cut] of cases) assert.deepEqual(shownPart(line), { text, cut }, `${line.length} characters`);
});

test('a long line\'s mark counts its bytes as the file holds them', () => {
  const cases: [string, number][] = [
    ['', 0],
    ['plain ASCII', 11],
    ['x'.repeat(1 << 20), 1 << 20],
    ['é', 2],
    ['x'.repeat(1000) + '€', 1003],
    ['😀 ok', 7],
    ['\uFFFD', 3],
  ];
  for (const [text, bytes] of cases) assert.equal(utf8Bytes(text), bytes, JSON.stringify(text.slice(0, 12)));
  for (const [text, bytes] of cases) assert.equal(bytes, new TextEncoder().encode(text).length, 'the table itself');
});
