// Builds the page into dist/: index.html, one classic script and one style sheet under
// /assets with content-hashed names, and the Oswald font beside them with its licence.
// The launcher's build embeds everything in dist/ into the executable.
import * as esbuild from 'esbuild';
import { copyFile, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';

const dist = 'dist';

// The texts (src/texts) reach the page as JSON that its script parses: the web view keeps
// a large object literal's code and shapes, which cost it more memory and time than
// JSON.parse of the same texts.
const textsAsJson = {
  name: 'texts-as-json',
  setup(build) {
    build.onLoad({ filter: /[\\/]src[\\/]texts[\\/][^\\/]+\.ts$/ }, async (args) => {
      const js = await esbuild.transform(await readFile(args.path, 'utf8'), { loader: 'ts', format: 'esm' });
      const texts = await import(`data:text/javascript,${encodeURIComponent(js.code)}`);
      const code = Object.entries(texts)
        .map(([name, value]) => `export const ${name} = JSON.parse(${JSON.stringify(JSON.stringify(value))});`)
        .join('\n');
      return { contents: code, loader: 'js' };
    });
  },
};
await rm(dist, { recursive: true, force: true });

const result = await esbuild.build({
  entryPoints: [
    { in: 'src/main.ts', out: 'index' },
    { in: 'src/style.css', out: 'index' },
  ],
  bundle: true,
  format: 'iife',
  target: ['es2022', 'safari16'],
  minify: true,
  // Letters beyond ASCII written as escapes: the web view keeps a script's source as it
  // came, and one letter beyond Latin-1 (an ellipsis in a text) doubles the whole of it.
  charset: 'ascii',
  legalComments: 'none',
  outdir: dist,
  entryNames: 'assets/[name]-[hash]',
  assetNames: 'assets/[name]-[hash]',
  loader: { '.woff2': 'file' },
  metafile: true,
  logLevel: 'warning',
  plugins: [textsAsJson],
});

// The built names, as the page asks for them.
const built = Object.keys(result.metafile.outputs).map((f) => '/' + path.relative(dist, f));
const one = (ext) => {
  const found = built.filter((f) => f.endsWith(ext));
  if (found.length !== 1) throw new Error(`expected one ${ext} file, built ${found.join(', ') || 'none'}`);
  return found[0];
};
const script = one('.js');
const style = one('.css');
const font = one('.woff2');

const template = await readFile('index.html', 'utf8');
for (const ref of ['/assets/index.js', '/assets/index.css'])
  if (!template.includes(`"${ref}"`)) throw new Error(`index.html does not load ${ref}`);
const html = template.replace('"/assets/index.js"', `"${script}"`).replace('"/assets/index.css"', `"${style}"`);
await writeFile(path.join(dist, 'index.html'), html);

// The font is an open font: its licence travels with it.
await copyFile(
  'node_modules/@fontsource-variable/oswald/LICENSE',
  path.join(dist, path.dirname(font), 'oswald-OFL.txt'),
);
console.log(`page: ${['/index.html', script, style, font].join(' ')}`);
