// The type declarations compile, a page's use of the module checks against them, and the module
// itself checks against the browser's types.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {it} from 'node:test';
import {fileURLToPath} from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');

const skip = !fs.existsSync(tsc) && 'typescript is not installed (npm ci in web/)';

function typeCheck(project) {
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(webDir, 'test/types', project)], {
    encoding: 'utf8',
  });
  assert.equal(result.status, 0, result.stdout + result.stderr);
}

it('dokel-helper.d.ts checks a page that uses every method', {skip}, () => typeCheck('tsconfig.json'));

it("dokel-helper.js passes TypeScript's check of its JSDoc and the browser's types", {skip}, () =>
  typeCheck('tsconfig.module.json'));
