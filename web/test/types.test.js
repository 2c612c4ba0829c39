// The type declarations compile, and a page's use of the module checks against them.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {it} from 'node:test';
import {fileURLToPath} from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');

it('dokel-helper.d.ts checks a page that uses every method', {skip: !fs.existsSync(tsc) && 'typescript is not installed (npm ci in web/)'}, () => {
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(webDir, 'test/types/tsconfig.json')], {
    encoding: 'utf8',
  });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});
