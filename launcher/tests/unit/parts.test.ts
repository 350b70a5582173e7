// The page's side of a long answer in parts: fragments joined at their paths.
import assert from 'node:assert/strict';
import test from 'node:test';
import { placeFragment, type Path } from '../../src/parts';

test('fragments join at their paths, in order, and nowhere else', () => {
  const cases: [string, unknown, [Path, string][], unknown][] = [
    ['icons of an overview', { port: [{ icon: null, name: 'A' }, { icon: null }], n: 2 },
      [[['port', 0, 'icon'], 'data:'], [['port', 0, 'icon'], 'AAAA'], [['port', 1, 'icon'], 'BB']],
      { port: [{ icon: 'data:AAAA', name: 'A' }, { icon: 'BB' }], n: 2 }],
    ['the answer itself a text', null, [[[], 'ab'], [[], 'cd']], 'abcd'],
    ['an own key named __proto__', JSON.parse('{"titles": {"__proto__": null}}'), [[['titles', '__proto__'], 'x']],
      JSON.parse('{"titles": {"__proto__": "x"}}')],
  ];
  for (const [name, start, fragments, want] of cases) {
    let value = start;
    for (const [path, fragment] of fragments) value = placeFragment(value, path, fragment);
    assert.deepEqual(value, want, name);
  }
  // A path to a place the answer does not hold is refused; no prototype is reached.
  for (const path of [['port', 5, 'icon'], ['__proto__', 'polluted'], ['n', 'x'], ['missing']] as Path[]) {
    assert.throws(() => placeFragment({ port: [], n: 2 }, path, 'x'), /no place/, JSON.stringify(path));
  }
  assert.equal(({} as Record<string, unknown>).polluted, undefined);
});
