// Error texts as screens show them: at most 8 lines and 500 characters, the busy form.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { attentionText, errorText, isBusyError, trimError } from '../src/rules/errors.js';

test('trimError keeps the first 8 lines, joined with line feeds', () => {
  const lines = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`);
  assert.equal(trimError(lines.join('\r\n')), lines.slice(0, 8).join('\n'));
  assert.equal(trimError('a\nb\r\nc'), 'a\nb\nc');
});

test('trimError cuts a long text to 500 characters, trims and appends an ellipsis', () => {
  assert.equal(trimError('x'.repeat(600)), `${'x'.repeat(500)}…`);
  assert.equal(trimError('x'.repeat(500)), 'x'.repeat(500));
  // Trailing white space at the cut goes before the ellipsis.
  assert.equal(trimError(`${'y'.repeat(497)}   ${'z'.repeat(50)}`), `${'y'.repeat(497)}…`);
});

test('blank texts leave nothing, and the attention screen says so', () => {
  for (const blank of ['', '   ', '\n\t\n', null, undefined]) {
    assert.equal(trimError(blank), '');
    assert.equal(attentionText(blank), 'Qorm did not provide any further details.');
  }
  assert.equal(attentionText('  Disk full  '), 'Disk full');
});

test('the busy form is told by its phrase in any case', () => {
  assert.equal(isBusyError('A benchmark is already running.'), true);
  assert.equal(isBusyError('BENCHMARK IS ALREADY RUNNING'), true);
  assert.equal(isBusyError('The benchmark is not running'), false);
});

test('a rejected call reads as its text', () => {
  assert.equal(errorText('plain'), 'plain');
  assert.equal(errorText(new Error('thrown')), 'thrown');
  assert.equal(errorText(undefined), '');
});
