// Number, elapsed-time, stamp and path texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clockTime, formatCount, formatElapsed, formatNumber, lastPathPart, runStamp,
} from '../src/rules/format.js';

test('figures have exactly the given fraction digits in the locale', () => {
  const cases = [
    [12, 1, 'en-US', '12.0'], [12.345, 1, 'en-US', '12.3'], [0.05, 1, 'en-US', '0.1'],
    [1234.5, 1, 'en-US', '1,234.5'], [98.7, 0, 'en-US', '99'], [3.14159, 3, 'en-US', '3.142'],
    [1234.5, 1, 'de-DE', '1.234,5'], [-2, 1, 'en-US', '-2.0'],
  ];
  for (const [value, digits, locale, expected] of cases) {
    assert.equal(formatNumber(value, digits, locale), expected, `${value} ${digits} ${locale}`);
  }
  assert.equal(formatCount(12345, 'en-US'), '12,345');
});

test('elapsed time reads in seconds, minutes or hours', () => {
  const cases = [[0, '0s'], [40, '40s'], [59.6, '1m 0s'], [60, '1m 0s'], [270, '4m 30s'],
    [3600, '1h 0m'], [3900, '1h 5m'], [-5, '0s']];
  for (const [seconds, expected] of cases) assert.equal(formatElapsed(seconds), expected);
});

test('run stamps and clock times have two digits in every field', () => {
  const date = new Date(2024, 2, 5, 7, 8, 9);
  assert.equal(runStamp(date), '2024-03-05T07-08-09');
  assert.equal(clockTime(date), '07:08');
});

test('the folder name is the last path part', () => {
  const cases = [['/home/u/bench/', 'bench'], ['/home/u/bench', 'bench'],
    ['C:\\work\\qorm', 'qorm'], ['/', '/'], ['bench', 'bench']];
  for (const [path, expected] of cases) assert.equal(lastPathPart(path), expected);
});
