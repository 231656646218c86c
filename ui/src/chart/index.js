// The chart's entry points for the screens.
export { CHART_LABEL, chartSlot, draw, redraw } from './draw.js';
export { chartHead, CURVE_HINT } from './head.js';
export { legend, legendColours, ratioText } from './legend.js';
export { keyboardReadout, READOUT_START } from './readout.js';
