// Bundles the page's modules, style sheet and fonts into the one self-contained
// document the editor embeds (resources/ui.html). The output depends only on the
// sources, so a test can rebuild it and compare with the committed file.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join, relative } from 'node:path';
import { createRequire } from 'node:module';
import * as esbuild from 'esbuild';
import * as params from './gen-params.mjs';
import { writeIfChanged } from './gen-params.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, '../src');
export const pageOut = join(here, '../../resources/ui.html');
const require = createRequire(import.meta.url);

const FONTS = [
  ['Archivo', 400, '@fontsource/archivo/files/archivo-latin-400-normal.woff2'],
  ['Archivo', 600, '@fontsource/archivo/files/archivo-latin-600-normal.woff2'],
  ['Archivo', 800, '@fontsource/archivo/files/archivo-latin-800-normal.woff2'],
  ['Michroma', 400, '@fontsource/michroma/files/michroma-latin-400-normal.woff2'],
  ['VT323', 400, '@fontsource/vt323/files/vt323-latin-400-normal.woff2'],
];

function fontFaces() {
  return FONTS.map(([family, weight, file]) => {
    const data = readFileSync(require.resolve(file)).toString('base64');
    return `@font-face { font-family: ${family}; font-style: normal; font-weight: ${weight}; font-display: block; `
      + `src: url(data:font/woff2;base64,${data}) format('woff2'); }`;
  }).join('\n');
}

const bundleOptions = {
  bundle: true,
  format: 'iife',
  target: 'es2020',
  charset: 'utf8',
  legalComments: 'none',
  write: false,
};

// `import text from 'worker-text:./file.js'` gives that module bundled on its own, as
// text, so the page can start a worker from it without fetching anything.
const workerText = {
  name: 'worker-text',
  setup(build) {
    // Paths relative to the sources: the bundle names them, and must not depend on the checkout.
    build.onResolve({ filter: /^worker-text:/ }, args => ({
      path: relative(src, join(args.resolveDir, args.path.slice('worker-text:'.length))),
      namespace: 'worker-text',
    }));
    build.onLoad({ filter: /.*/, namespace: 'worker-text' }, async args => {
      const result = await esbuild.build({ ...bundleOptions, entryPoints: [join(src, args.path)] });
      return { contents: `export default ${JSON.stringify(result.outputFiles[0].text)};`, loader: 'js' };
    });
  },
};

async function bundleScript() {
  const result = await esbuild.build({ ...bundleOptions, entryPoints: [join(src, 'main.js')], plugins: [workerText] });
  // An inline script ends at the first closing script tag, wherever it appears.
  return result.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
}

export async function buildPage() {
  const css = readFileSync(join(src, 'style.css'), 'utf8').replace('/*FONTS*/', () => fontFaces());
  const script = await bundleScript();
  return readFileSync(join(src, 'page.html'), 'utf8')
    .replace('/*STYLE*/', () => css.trimEnd())
    .replace('/*SCRIPT*/', () => script.trimEnd());
}

// The generated tables come first, so a build always carries the current native table.
export async function regenerate() {
  writeIfChanged(params.paramsOut, params.generate(readFileSync(params.paramsHeader, 'utf8')));
  const factory = await import('./gen-factory.mjs');
  writeIfChanged(factory.factoryOut, factory.generate());
  const engineFacts = await import('./gen-engine-facts.mjs');
  writeIfChanged(engineFacts.factsOut, engineFacts.generate());
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await regenerate();
  writeFileSync(pageOut, await buildPage());
  console.log(`wrote ${pageOut}`);
}
