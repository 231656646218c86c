// The clean-up registry: descendants first, depth first, each clean-up once.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createCleanupRegistry } from '../src/rules/cleanup.js';

const node = (name, ...children) => ({ name, children });

test('disposing runs the descendants clean-ups depth first, then the element own', () => {
  const { register, dispose } = createCleanupRegistry();
  const leaf = node('leaf');
  const inner = node('inner', leaf);
  const sibling = node('sibling');
  const screen = node('screen', inner, sibling);
  const order = [];
  for (const n of [screen, inner, leaf, sibling]) register(n, () => order.push(n.name));
  register(screen, () => order.push('screen again'));
  dispose(screen);
  assert.deepEqual(order, ['leaf', 'inner', 'sibling', 'screen', 'screen again']);
  // Forgotten once run: a second dispose runs nothing.
  dispose(screen);
  assert.equal(order.length, 5);
});

test('a failing clean-up does not keep the others from running', () => {
  const { register, dispose } = createCleanupRegistry();
  const element = node('element');
  let ran = 0;
  register(element, () => { throw new Error('broken'); });
  register(element, () => { ran += 1; });
  const error = console.error;
  console.error = () => {};
  try {
    dispose(element);
  } finally {
    console.error = error;
  }
  assert.equal(ran, 1);
});

test('elements without clean-ups are walked but cost nothing', () => {
  const { register, dispose } = createCleanupRegistry();
  const deep = node('deep');
  let ran = false;
  register(deep, () => { ran = true; });
  dispose(node('a', node('b', node('c', deep))));
  assert.equal(ran, true);
});
