// Race tokens: only the newest value is current.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createToken } from '../src/rules/tokens.js';

test('a later take or a raise makes earlier values stale', () => {
  const token = createToken();
  const first = token.take();
  assert.equal(token.isCurrent(first), true);
  const second = token.take();
  assert.equal(token.isCurrent(first), false);
  assert.equal(token.isCurrent(second), true);
  token.raise();
  assert.equal(token.isCurrent(second), false);
});

test('tokens are independent', () => {
  const run = createToken();
  const navigation = createToken();
  const taken = navigation.take();
  run.raise();
  assert.equal(navigation.isCurrent(taken), true);
});
