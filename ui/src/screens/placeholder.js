// A plain screen that names itself, standing in for a screen that is not built yet.
import { h } from '../dom.js';

export function placeholderScreen(name, title, ...lines) {
  return h('section', { class: 'screen placeholder-screen', 'data-screen': name },
    h('h1', {}, title),
    lines.map((line) => h('p', { class: 'lead' }, line)));
}
