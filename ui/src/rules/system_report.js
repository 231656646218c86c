// The system card's rules: where each issue of the system report goes, which facts the brief
// view shows, and the card's status.

const KNOWN_ISSUES = {
  'Memory channel count is unknown': {
    group: 'Memory', label: 'Channels',
    reason: 'The channel count was not detected, so theoretical peak comparisons are unavailable.',
  },
  'TLB latency could not be measured': {
    group: 'Measurement', label: 'TLB correction',
    reason: 'Qorm will apply a default correction. Reported latency may differ by about 1 ns.',
  },
  'Hardware performance counters are not accessible': {
    group: 'Measurement', label: 'Counter access', reason: null,
  },
  'No bandwidth counters were discovered': {
    group: 'Measurement', label: 'Bandwidth counters',
    reason: 'No compatible read/write counters were found for this system.',
  },
};

const BRIEF = {
  System: ['Operating system', 'CPU', 'Cores'],
  Memory: ['Type', 'Total size', 'Channels'],
  Measurement: ['Bandwidth backend'],
};

// "The qorm binary was not found" gives "The qorm binary".
export function shortTitle(title) {
  return title.replace(/ (is|are|was|were|could not)\b.*$/is, '');
}

// The first sentence of a detail: up to ".", "!" or "?" before white space, or the first break.
export function firstSentence(detail) {
  const text = String(detail ?? '');
  const line = text.split(/\r?\n/)[0];
  const match = /^.*?[.!?](?=\s)/s.exec(line);
  return (match ? match[0] : line).trim();
}

export function presentIssue(issue) {
  const known = KNOWN_ISSUES[issue.title];
  if (known) {
    return { ...issue, group: known.group, label: known.label, reason: known.reason ?? issue.detail };
  }
  return {
    ...issue, group: 'Checks', label: shortTitle(issue.title),
    reason: firstSentence(issue.detail) || issue.title,
  };
}

export function needsAction(report) {
  return !report.ok || (report.issues || []).some((issue) => issue.severity === 'error');
}

// "action" (red), "warnings" (amber) or "ready" (blue).
export function readiness(report) {
  if (needsAction(report)) return 'action';
  if ((report.issues || []).some((issue) => issue.severity === 'warning')) return 'warnings';
  return 'ready';
}

export function blockedCounters(report) {
  const record = report.perfParanoid;
  return record && record.blocking && record.value !== null && record.value !== undefined
    ? record : null;
}

export function isMacReport(report) {
  const system = (report.groups || []).find((group) => group.title === 'System');
  const os = (system?.facts || []).find((f) => f.label === 'Operating system');
  return /macos|darwin/i.test(String(os?.value ?? ''));
}

// The card's groups: [{ title, rows: [{ label, value } | { label, issue }] }].
export function cardGroups(report, level) {
  const brief = level !== 'advanced';
  const diagnosis = report.diagnosis || null;
  const mac = isMacReport(report);
  const issues = (report.issues || [])
    .filter((issue) => !(diagnosis && issue.title === 'No bandwidth counters were discovered'))
    .filter((issue) => !(mac && issue.title === 'TLB latency could not be measured'))
    .map(presentIssue);
  const shown = new Set();
  const hiddenInBrief = (issue) => brief && issue.severity === 'info';
  const groups = [];
  for (const group of report.groups || []) {
    const rows = [];
    for (const fact of group.facts || []) {
      if (diagnosis && (fact.label === 'Read counter' || fact.label === 'Write counter')) continue;
      const issue = issues.find((i) => i.group === group.title && i.label === fact.label);
      const inBrief = (BRIEF[group.title] || []).includes(fact.label)
        || (issue && issue.severity !== 'info');
      if (brief && !inBrief) continue;
      if (issue) {
        shown.add(issue);
        rows.push({ label: fact.label, issue });
      } else {
        rows.push({ label: fact.label, value: fact.value });
      }
    }
    for (const issue of issues) {
      if (issue.group !== group.title || shown.has(issue) || hiddenInBrief(issue)) continue;
      shown.add(issue);
      rows.push({ label: issue.label, issue });
    }
    if (rows.length) groups.push({ title: group.title, rows });
  }
  const rest = issues.filter((issue) => !shown.has(issue) && !hiddenInBrief(issue));
  if (rest.length) groups.push({ title: 'Checks', rows: rest.map((issue) => ({ label: issue.label, issue })) });
  return groups;
}
