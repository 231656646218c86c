// The program's page with its parts within the window tests' reach: the real start sequence,
// and the dialogs, hints and chart on window.parts. Built for the tests only.
import '../../../ui/src/main.js';
import * as chart from '../../../ui/src/chart/index.js';
import { closeDialog } from '../../../ui/src/dialogs/close.js';
import { details } from '../../../ui/src/dialogs/details.js';
import { feedback, folderError } from '../../../ui/src/dialogs/feedback.js';
import { hint, setHintText, warning } from '../../../ui/src/dialogs/hints.js';
import { h, onCleanup, removeElement, replaceChildrenOf } from '../../../ui/src/dom.js';
import { show } from '../../../ui/src/navigation.js';
import { captureLayout } from '../../../ui/src/screens/results_capture.js';

window.parts = {
  captureLayout, chart, closeDialog, details, feedback, folderError, hint, setHintText, warning, h, onCleanup,
  removeElement, replaceChildrenOf, show,
};
