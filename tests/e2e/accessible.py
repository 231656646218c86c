# Reading and driving the program through its accessibility tree (AT-SPI), as a screen reader
# does: controls are found by role and accessible name, activated by their own action, and texts
# are read from the tree. Needs Debian's /usr/bin/python3 with python3-pyatspi.
import re
import time

import pyatspi
from gi.repository import Atspi, GLib

# Roles by the names the tests use; the AT-SPI role names differ between toolkits' versions.
ROLES = {
    'button': {'push button', 'toggle button'},
    'check box': {'check box'},
    'combo box': {'combo box'},
    'entry': {'entry', 'text', 'password text'},
    'heading': {'heading'},
    'link': {'link'},
    'dialog': {'dialog', 'alert'},
    'progress bar': {'progress bar'},
    'group': {'panel', 'grouping', 'section'},
    'image': {'image'},
    'menu item': {'menu item', 'list item', 'option'},
    'status': {'status bar', 'notification'},
}


def _matches(pattern, text):
    if pattern is None:
        return True
    if isinstance(pattern, re.Pattern):
        return pattern.search(text or '') is not None
    return (text or '') == pattern


class Tree:
    """The accessibility tree of one window of one application, read afresh on every walk."""

    def __init__(self, app_name, window_title):
        self.app_name = app_name
        self.window_title = window_title
        self.desktop = pyatspi.Registry.getDesktop(0)

    def window(self):
        """The window's frame, or None. The application's own node answers only from the
        library's cache (asked directly, its bridge never replies), so the frame is taken from
        the cached list of windows, which is filled when the driver first meets the program."""
        for index in range(self.desktop.childCount):
            try:
                app = self.desktop.getChildAtIndex(index)
                if app is None or app.name != self.app_name:
                    continue
                for child in range(app.childCount):
                    frame = app.getChildAtIndex(child)
                    if frame is not None and frame.name == self.window_title:
                        return frame
            except GLib.Error:
                continue
        return None

    def walk(self, root=None):
        """Every showing node below `root` (default: the window), depth first. Each node's
        cached facts are dropped first: the page changes under us and the driver runs no main
        loop that would keep them current. The toolkit's containers around the page report no
        states, so only nodes of the page are left out when they are not showing."""
        start = root if root is not None else self.window()
        if start is None:
            return
        stack = [(start, False)]
        while stack:
            node, in_page = stack.pop()
            try:
                node.clear_cache()
                role = node.getRoleName()
                if in_page and not node.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                in_page = in_page or role == 'document web'
                count = node.childCount
                children = [node.getChildAtIndex(i) for i in range(count)]
            except GLib.Error:
                continue
            yield node
            stack.extend((child, in_page) for child in reversed(children) if child is not None)

    def find_all(self, role=None, name=None, root=None, enabled=None):
        """The showing nodes of `role` (a key of ROLES) whose name is `name` (a text matched
        exactly, or a compiled pattern searched for)."""
        roles = ROLES.get(role, {role}) if role else None
        found = []
        for node in self.walk(root):
            try:
                if roles and node.getRoleName() not in roles:
                    continue
                if not _matches(name, node.name):
                    continue
                if enabled is not None and is_enabled(node) != enabled:
                    continue
            except GLib.Error:
                continue
            found.append(node)
        return found

    def texts(self, root=None):
        """The names and texts of every showing node, one per line, in reading order."""
        lines = []
        for node in self.walk(root):
            try:
                if node.name:
                    lines.append(node.name)
                text = text_of(node)
                if text and text != node.name:
                    lines.append(text)
            except GLib.Error:
                continue
        return '\n'.join(lines)

    def dump(self, root=None):
        """The tree as indented lines of role, name, text and notable states, for failure
        reports."""
        lines = []

        def visit(node, depth):
            try:
                node.clear_cache()
                role, name = node.getRoleName(), node.name
                text = text_of(node)
                states = node.getState()
                notes = ''.join(f' [{label}]' for state, label in (
                    (pyatspi.STATE_SHOWING, 'not showing'), (pyatspi.STATE_ENABLED, 'disabled'))
                    if not states.contains(state))
                lines.append(f'{"  " * depth}{role} {name!r}'
                             + (f' text={text[:80]!r}' if text and text != name else '') + notes)
                for index in range(node.childCount):
                    child = node.getChildAtIndex(index)
                    if child is not None:
                        visit(child, depth + 1)
            except GLib.Error as error:
                lines.append(f'{"  " * depth}(unreadable: {error})')

        start = root if root is not None else self.window()
        if start is not None:
            visit(start, 0)
        return '\n'.join(lines)


def text_of(node):
    """The text a node holds (empty when it has none)."""
    try:
        text = node.queryText()
    except NotImplementedError:
        return ''
    return (text.getText(0, -1) or '').replace('\ufffc', '').strip()


def is_enabled(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_ENABLED) or states.contains(pyatspi.STATE_SENSITIVE)


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def is_focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def combo_value(node):
    """The option a combo box shows."""
    shown = text_of(node)
    if shown:
        return shown
    stack = [node.getChildAtIndex(i) for i in range(node.childCount)]
    while stack:
        child = stack.pop()
        child.clear_cache()
        if child.getState().contains(pyatspi.STATE_SELECTED):
            return child.name
        stack.extend(child.getChildAtIndex(i) for i in range(child.childCount))
    return node.name


def value_of(node):
    """The current value of a progress bar, slider or the like."""
    return node.queryValue().currentValue


def activate(node):
    """Runs the node's default action (press, click, jump, toggle ...) as assistive tools do."""
    action = node.queryAction()
    if action.nActions < 1:
        raise AssertionError(f'{node.getRoleName()} {node.name!r} has no action')
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ('press', 'click', 'activate', 'toggle', 'jump', 'select'):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


def focus(node):
    """Moves the keyboard focus to the node."""
    if not node.queryComponent().grabFocus():
        raise AssertionError(f'{node.getRoleName()} {node.name!r} did not take the focus')


def wait_until(check, deadline_s, what, interval_s=0.25):
    """Polls `check` until it returns something truthy (which is returned) or the deadline
    passes (an AssertionError naming `what`). A check that raises GLib errors counts as not yet."""
    end = time.monotonic() + deadline_s
    while True:
        try:
            result = check()
        except GLib.Error:
            result = None
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError(f'timed out after {deadline_s} s waiting for {what}')
        time.sleep(interval_s)
