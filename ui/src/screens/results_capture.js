// The capture of the results screen as a PNG: a styled copy drawn through an SVG image onto a
// canvas at twice its size. Resolves with the PNG's base64 text.
import { h } from '../dom.js';

const LEFT_OUT = '.results-actions, .hint, .chart-hover-hint, .chart-head .btn, '
  + '.chart-keyboard-readout, .curve-data';
const COPIED_STYLES = ['display', 'flex-direction', 'align-items', 'justify-content', 'gap',
  'box-sizing', 'color', 'font-family', 'font-size', 'font-weight', 'line-height'];
const MARGIN = 24;
const SCALE = 2;
const XHTML = 'http://www.w3.org/1999/xhtml';
const SVG_NS = 'http://www.w3.org/2000/svg';

function styleRules() {
  const rules = [];
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      for (const rule of Array.from(sheet.cssRules)) rules.push(rule.cssText);
    } catch {
      // a sheet that cannot be read is left out
    }
  }
  rules.push('*, *::before, *::after { animation: none !important; transition: none !important; }');
  return rules.join('\n');
}

function loadImage(address) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('The results screen could not be rendered.'));
    image.src = address;
  });
}

// The page laid out for the image: a styled copy of the screen inside a container of the image's
// size. Returns { container, imageWidth, imageHeight, paint }.
export function captureLayout(element) {
  const box = element.getBoundingClientRect();
  const width = Math.ceil(box.width);
  const height = Math.ceil(Math.max(box.height, element.scrollHeight));
  const imageWidth = width + 2 * MARGIN;
  const imageHeight = height + 2 * MARGIN;

  const copy = element.cloneNode(true);
  for (const node of Array.from(copy.querySelectorAll(LEFT_OUT))) node.remove();
  const computed = getComputedStyle(element);
  for (const name of COPIED_STYLES) copy.style.setProperty(name, computed.getPropertyValue(name));
  copy.style.width = `${width}px`;
  copy.style.margin = '0';
  copy.style.overflow = 'visible';
  // Each chart keeps the height it has on screen: without the parts left out, its card would
  // take their room and stretch the slot beyond the drawing made for it.
  const rows = element.querySelectorAll('.chart-row');
  copy.querySelectorAll('.chart-row').forEach((row, i) => {
    row.style.flex = 'none';
    row.style.height = `${rows[i].offsetHeight}px`;
    row.closest('.chart-card')?.style.setProperty('flex', 'none');
  });

  const background = getComputedStyle(document.body).backgroundColor;
  const paint = background && background !== 'rgba(0, 0, 0, 0)' ? background : '#ffffff';
  const container = document.createElementNS(XHTML, 'div');
  container.style.width = `${imageWidth}px`;
  container.style.height = `${imageHeight}px`;
  container.style.padding = `${MARGIN}px`;
  container.style.boxSizing = 'border-box';
  container.style.background = paint;
  const style = document.createElementNS(XHTML, 'style');
  style.textContent = styleRules();
  container.append(style, copy);
  return { container, imageWidth, imageHeight, paint };
}

export async function saveCapture(element) {
  const { container, imageWidth, imageHeight, paint } = captureLayout(element);
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(imageWidth));
  svg.setAttribute('height', String(imageHeight));
  const foreign = document.createElementNS(SVG_NS, 'foreignObject');
  foreign.setAttribute('width', '100%');
  foreign.setAttribute('height', '100%');
  foreign.append(container);
  svg.append(foreign);

  const text = new XMLSerializer().serializeToString(svg);
  const image = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`);
  if (image.decode) await image.decode().catch(() => {});
  const canvas = h('canvas', {});
  canvas.width = Math.round(imageWidth * SCALE);
  canvas.height = Math.round(imageHeight * SCALE);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('This machine cannot draw the results into an image.');
  context.fillStyle = paint;
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.scale(SCALE, SCALE);
  context.drawImage(image, 0, 0);
  const address = canvas.toDataURL('image/png');
  if (!address.startsWith('data:image/png')) {
    throw new Error('The results image could not be encoded as a PNG.');
  }
  return address.slice(address.indexOf(',') + 1);
}
