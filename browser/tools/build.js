// Builds the extension for each browser into build/browser/<browser>/ from src/, the manifest
// of that browser and the bundled CBOR codec; nothing is fetched at run time.
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const out = process.argv[2] ?? join(root, '..', 'build', 'browser')
const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'))
// The packages of `npm ci`: the build's own (TM_NODE_MODULES), or those in this folder.
const codec = join(process.env.TM_NODE_MODULES ?? join(root, 'node_modules'), 'cborg')

for (const browser of ['chromium', 'firefox']) {
  const dir = join(out, browser)
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(dir, { recursive: true })
  cpSync(join(root, 'src'), dir, { recursive: true })
  const vendor = join(dir, 'vendor', 'cborg')
  mkdirSync(join(vendor, 'lib'), { recursive: true })
  cpSync(join(codec, 'cborg.js'), join(vendor, 'cborg.js'))
  cpSync(join(codec, 'LICENSE'), join(vendor, 'LICENSE'))
  // The codec's own modules, without its command line and diagnostics.
  for (const f of readdirSync(join(codec, 'lib'))) {
    if (f.endsWith('.js') && !['bin.js', 'diagnostic.js', 'diagnostic_test.js'].includes(f)) {
      cpSync(join(codec, 'lib', f), join(vendor, 'lib', f))
    }
  }
  const manifest = JSON.parse(readFileSync(join(root, 'manifest', `${browser}.json`), 'utf8'))
  manifest.version = pkg.version
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n')
}
console.log(`built the extension into ${out}`)
