(function () {
  'use strict';
  // Names come from files anyone may push: every one is set as text, never as markup.
  var NAMES = { claude: 'Claude Code', codex: 'Codex', opencode: 'OpenCode' };
  var ORDER = ['claude', 'codex', 'opencode'];
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  var DAY_MS = 86400000;

  var state = { data: null, source: '', filter: 'all', days: [], byDay: {}, cells: [], focused: -1 };

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function $(id) { return document.getElementById(id); }
  function count(n) { return Number(n).toLocaleString('en-US'); }
  function nameOf(key) { return Object.prototype.hasOwnProperty.call(NAMES, key) ? NAMES[key] : key; }
  function isCount(n) { return typeof n === 'number' && Number.isSafeInteger(n) && n >= 0; }
  function own(object, key) { return Object.prototype.hasOwnProperty.call(object, key); }

  // Days as UTC midnights: calendar arithmetic free of daylight saving.
  function parseDay(key) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
    return m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) : NaN;
  }
  function dayKey(ms) { return new Date(ms).toISOString().slice(0, 10); }
  function weekday(ms) { return new Date(ms).getUTCDay(); }

  function validDocument(doc) {
    if (!doc || typeof doc !== 'object' || !Array.isArray(doc.rows)) return false;
    return doc.rows.every(function (row) {
      if (!row || typeof row.day !== 'string' || isNaN(parseDay(row.day)) || !isCount(row.total_tokens)) return false;
      if (!row.providers || typeof row.providers !== 'object' || Array.isArray(row.providers)) return false;
      return Object.keys(row.providers).every(function (k) { return isCount(row.providers[k]); });
    });
  }

  function fetchJSON(path) {
    return fetch(path, { cache: 'no-cache' }).then(function (response) {
      if (!response.ok) throw new Error(path + ': ' + response.status);
      return response.json();
    }).then(function (doc) {
      if (!validDocument(doc)) throw new Error(path + ': not a usage document');
      return doc;
    });
  }

  // Served over HTTP the page reads the published files beside it; opened
  // from disk (or when they cannot be read) it uses the copy it carries.
  function load(embedded) {
    var served = location.protocol === 'http:' || location.protocol === 'https:';
    if (!served) return Promise.resolve({ data: embedded, source: 'embedded' });
    var names = Object.keys(embedded.machines);
    return Promise.all([fetchJSON('usage.json')].concat(names.map(function (name) {
      return fetchJSON('machines/' + encodeURIComponent(name) + '.json');
    }))).then(function (docs) {
      var machines = {};
      names.forEach(function (name, i) { machines[name] = docs[i + 1]; });
      return { data: { usage: docs[0], machines: machines }, source: 'files' };
    }, function () {
      return { data: embedded, source: 'fallback' };
    });
  }

  function prepare(data) {
    var rows = data.usage.rows.slice().sort(function (a, b) { return parseDay(a.day) - parseDay(b.day); });
    state.days = rows.map(function (row) { return { key: row.day, ms: parseDay(row.day), row: row }; });
    state.byDay = {};
    state.days.forEach(function (day, i) { state.byDay[day.key] = i; });
    var seen = {};
    rows.forEach(function (row) { Object.keys(row.providers).forEach(function (k) { seen[k] = true; }); });
    state.assistants = ORDER.filter(function (k) { return seen[k]; })
      .concat(Object.keys(seen).filter(function (k) { return ORDER.indexOf(k) < 0; }).sort());
    state.machines = Object.keys(data.machines || {}).sort().map(function (name) {
      var byDay = {};
      (data.machines[name].rows || []).forEach(function (row) { byDay[row.day] = row; });
      return { name: name, byDay: byDay };
    });
  }

  function figure(row, filter) {
    if (!row) return 0;
    if (filter === 'all') return row.total_tokens;
    return own(row.providers, filter) ? row.providers[filter] : 0;
  }
  function valueAt(i) { return figure(state.days[i].row, state.filter); }

  // A day's level is its share of the busiest day, in quarters, as in the picture.
  function level(tokens, max) {
    if (tokens <= 0 || max <= 0) return 0;
    var ratio = tokens / max;
    return ratio < 0.25 ? 1 : ratio < 0.5 ? 2 : ratio < 0.75 ? 3 : 4;
  }

  function buildFilters() {
    var nav = $('filters');
    nav.textContent = '';
    ['all'].concat(state.assistants).forEach(function (key) {
      var button = el('button', '', key === 'all' ? 'All assistants' : nameOf(key));
      button.type = 'button';
      button.dataset.filter = key;
      button.setAttribute('aria-pressed', String(key === state.filter));
      button.addEventListener('click', function () { select(key); });
      nav.appendChild(button);
    });
  }

  function buildGrid() {
    var heat = $('heat');
    heat.textContent = '';
    state.cells = [];
    if (!state.days.length) return;
    var first = state.days[0].ms, last = state.days[state.days.length - 1].ms;
    var start = first - weekday(first) * DAY_MS;
    var end = last + (6 - weekday(last)) * DAY_MS;
    var weeks = Math.floor(Math.round((end - start) / DAY_MS) / 7);
    heat.style.gridTemplateColumns = '34px repeat(' + (weeks + 1) + ', 12px)';
    [[1, 'Mon'], [3, 'Wed'], [5, 'Fri']].forEach(function (label) {
      var node = el('span', 'weekday', label[1]);
      node.style.gridColumn = '1';
      node.style.gridRow = String(label[0] + 2);
      node.setAttribute('aria-hidden', 'true');
      heat.appendChild(node);
    });
    var labelled = {};
    for (var column = 0; column <= weeks; column++) {
      var sunday = new Date(start + column * 7 * DAY_MS);
      var month = sunday.getUTCFullYear() * 12 + sunday.getUTCMonth();
      if (!labelled[month] && sunday.getUTCDate() <= 7) {
        labelled[month] = true;
        var label = el('span', 'month', MONTHS[sunday.getUTCMonth()]);
        label.style.gridColumn = String(column + 2);
        label.style.gridRow = '1';
        label.setAttribute('aria-hidden', 'true');
        heat.appendChild(label);
      }
      for (var d = 0; d < 7; d++) {
        var ms = start + (column * 7 + d) * DAY_MS;
        var key = dayKey(ms);
        var cell = el('span', 'cell l0');
        cell.style.gridColumn = String(column + 2);
        cell.style.gridRow = String(d + 2);
        cell.dataset.day = key;
        if (own(state.byDay, key)) {
          var index = state.byDay[key];
          cell.dataset.index = String(index);
          cell.tabIndex = -1;
          state.cells[index] = cell;
        } else {
          cell.dataset.outside = 'true';
          cell.setAttribute('aria-hidden', 'true');
        }
        heat.appendChild(cell);
      }
    }
    state.focused = state.days.length - 1;
    state.cells[state.focused].tabIndex = 0;
    var scroller = $('heat-scroll');
    scroller.scrollLeft = scroller.scrollWidth;
  }

  function paintGrid() {
    var max = 0, i;
    for (i = 0; i < state.days.length; i++) max = Math.max(max, valueAt(i));
    for (i = 0; i < state.days.length; i++) {
      var tokens = valueAt(i);
      var cell = state.cells[i];
      cell.className = 'cell l' + level(tokens, max);
      cell.dataset.tokens = String(tokens);
      cell.setAttribute('aria-label', state.days[i].key + ': ' + count(tokens) + ' tokens');
    }
  }

  function streaks() {
    var longest = 0, run = 0, i;
    for (i = 0; i < state.days.length; i++) {
      run = valueAt(i) > 0 ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
    // Today is not over: a streak that ran to yesterday still stands.
    i = state.days.length - 1;
    if (i >= 0 && valueAt(i) === 0) i--;
    var current = 0;
    while (i >= 0 && valueAt(i) > 0) { current++; i--; }
    return { current: current, longest: longest };
  }

  function stat(key, value, shown, label) {
    var box = el('div', 'stat');
    box.dataset.stat = key;
    var number = el('span', 'value', shown);
    number.dataset.value = String(value);
    box.appendChild(number);
    box.appendChild(el('span', 'label', label));
    return box;
  }

  function paintStats() {
    var total = 0, busiest = -1, active = 0;
    for (var i = 0; i < state.days.length; i++) {
      var v = valueAt(i);
      total += v;
      if (v > 0) active++;
      if (v > 0 && (busiest < 0 || v > valueAt(busiest))) busiest = i;
    }
    var s = streaks();
    var days = state.days.length;
    var box = $('stats');
    box.textContent = '';
    box.appendChild(stat('total', total, count(total), 'tokens in ' + days + ' days'));
    box.appendChild(busiest < 0 ? stat('busiest', 0, '\u2014', 'busiest day') :
      stat('busiest', valueAt(busiest), count(valueAt(busiest)), 'busiest day, ' + state.days[busiest].key));
    box.appendChild(stat('active', active, count(active), 'active days of ' + days));
    box.appendChild(stat('current', s.current, s.current + (s.current === 1 ? ' day' : ' days'), 'current streak'));
    box.appendChild(stat('longest', s.longest, s.longest + (s.longest === 1 ? ' day' : ' days'), 'longest streak'));
    box.querySelector('[data-stat="busiest"]').dataset.day = busiest < 0 ? '' : state.days[busiest].key;
  }

  function paintShares() {
    var sums = {}, grand = 0;
    state.assistants.forEach(function (k) { sums[k] = 0; });
    state.days.forEach(function (day) {
      state.assistants.forEach(function (k) { sums[k] += figure(day.row, k); });
    });
    state.assistants.forEach(function (k) { grand += sums[k]; });
    var list = $('shares');
    list.textContent = '';
    state.assistants.forEach(function (k) {
      var share = grand > 0 ? sums[k] / grand * 100 : 0;
      var item = el('li', k === state.filter ? 'selected' : '');
      item.dataset.assistant = k;
      item.dataset.tokens = String(sums[k]);
      var row = el('div', 'row');
      row.appendChild(el('span', 'name', nameOf(k)));
      row.appendChild(el('span', 'figure', count(sums[k]) + ' \u00b7 ' + share.toFixed(1) + '%'));
      var track = el('div', 'track');
      var fill = el('div', 'fill');
      fill.style.width = share.toFixed(2) + '%';
      track.appendChild(fill);
      item.appendChild(row);
      item.appendChild(track);
      list.appendChild(item);
    });
  }

  // The last twelve columns of the calendar, Sunday to Saturday.
  function paintWeeks() {
    var box = $('weeks');
    box.textContent = '';
    if (!state.days.length) return;
    var last = state.days[state.days.length - 1].ms;
    var lastSunday = last - weekday(last) * DAY_MS;
    var weeks = [], max = 0;
    for (var w = 11; w >= 0; w--) {
      var sunday = lastSunday - w * 7 * DAY_MS, sum = 0;
      for (var d = 0; d < 7; d++) {
        var key = dayKey(sunday + d * DAY_MS);
        if (own(state.byDay, key)) sum += valueAt(state.byDay[key]);
      }
      weeks.push({ start: dayKey(sunday), sunday: sunday, sum: sum });
      max = Math.max(max, sum);
    }
    weeks.forEach(function (week) {
      var column = el('div', 'week');
      column.dataset.week = week.start;
      column.dataset.tokens = String(week.sum);
      column.title = 'Week of ' + week.start + ': ' + count(week.sum) + ' tokens';
      var bar = el('div', 'bar');
      bar.style.height = (max > 0 ? week.sum / max * 100 : 0).toFixed(1) + '%';
      var date = new Date(week.sunday);
      var plot = el('div', 'plot');
      plot.appendChild(bar);
      column.appendChild(plot);
      column.appendChild(el('div', 'tick', MONTHS[date.getUTCMonth()] + ' ' + date.getUTCDate()));
      box.appendChild(column);
    });
  }

  function tableOf(rows) {
    var table = el('table');
    rows.forEach(function (r) {
      var tr = el('tr');
      tr.dataset[r.kind] = r.key;
      tr.appendChild(el('th', '', r.name));
      tr.appendChild(el('td', '', count(r.value)));
      table.appendChild(tr);
    });
    return table;
  }

  function showTip(i) {
    var day = state.days[i], tip = $('tip');
    tip.textContent = '';
    tip.dataset.day = day.key;
    tip.appendChild(el('div', 'date', WEEKDAYS[weekday(day.ms)] + ' ' + day.key));
    var label = state.filter === 'all' ? ' tokens' : ' tokens of ' + nameOf(state.filter);
    var total = el('div', 'total', count(valueAt(i)) + label);
    total.dataset.value = String(valueAt(i));
    tip.appendChild(total);
    tip.appendChild(tableOf(state.assistants.map(function (k) {
      return { kind: 'assistant', key: k, name: nameOf(k), value: figure(day.row, k) };
    })));
    if (state.machines.length > 1) {
      tip.appendChild(el('div', 'part', state.filter === 'all' ? 'By machine' : 'By machine, ' + nameOf(state.filter)));
      tip.appendChild(tableOf(state.machines.map(function (m) {
        return { kind: 'machine', key: m.name, name: m.name, value: figure(m.byDay[day.key], state.filter) };
      })));
    }
    tip.hidden = false;
    var cell = state.cells[i].getBoundingClientRect();
    var box = tip.getBoundingClientRect();
    var left = Math.min(Math.max(4, cell.left + cell.width / 2 - box.width / 2), window.innerWidth - box.width - 4);
    var top = cell.top - box.height - 8;
    if (top < 4) top = cell.bottom + 8;
    tip.style.left = Math.max(4, left) + 'px';
    tip.style.top = top + 'px';
    state.cells[i].setAttribute('aria-describedby', 'tip');
  }

  function hideTip() {
    $('tip').hidden = true;
    state.cells.forEach(function (cell) { cell.removeAttribute('aria-describedby'); });
  }

  function focusDay(i) {
    if (i < 0 || i >= state.days.length) return;
    if (state.focused >= 0) state.cells[state.focused].tabIndex = -1;
    state.focused = i;
    state.cells[i].tabIndex = 0;
    state.cells[i].focus();
  }

  function indexOf(target) {
    return target && target.dataset && target.dataset.index !== undefined ? Number(target.dataset.index) : -1;
  }

  function wireGrid() {
    var heat = $('heat');
    heat.addEventListener('mouseover', function (event) {
      var i = indexOf(event.target);
      if (i >= 0) showTip(i);
    });
    heat.addEventListener('mouseleave', function () {
      if (!heat.contains(document.activeElement)) hideTip();
    });
    heat.addEventListener('focusin', function (event) {
      var i = indexOf(event.target);
      if (i < 0) return;
      if (state.focused >= 0 && state.focused !== i) state.cells[state.focused].tabIndex = -1;
      state.focused = i;
      event.target.tabIndex = 0;
      showTip(i);
    });
    heat.addEventListener('focusout', hideTip);
    heat.addEventListener('keydown', function (event) {
      var i = indexOf(event.target);
      if (i < 0) return;
      var moves = { ArrowLeft: -7, ArrowRight: 7, ArrowUp: -1, ArrowDown: 1 };
      if (own(moves, event.key)) {
        focusDay(Math.min(Math.max(i + moves[event.key], 0), state.days.length - 1));
      } else if (event.key === 'Home') {
        focusDay(0);
      } else if (event.key === 'End') {
        focusDay(state.days.length - 1);
      } else if (event.key === 'Escape') {
        hideTip();
        return;
      } else {
        return;
      }
      event.preventDefault();
    });
  }

  function paint() {
    paintGrid();
    paintStats();
    paintShares();
    paintWeeks();
    Array.prototype.forEach.call($('filters').children, function (button) {
      button.setAttribute('aria-pressed', String(button.dataset.filter === state.filter));
    });
    if (!$('tip').hidden && state.focused >= 0 && $('tip').dataset.day) showTip(state.byDay[$('tip').dataset.day]);
  }

  function select(key) {
    state.filter = key;
    paint();
  }

  function describe(data, source) {
    var usage = data.usage;
    var text = state.days.length ? state.days.length + ' days, ' + state.days[0].key + ' to ' +
      state.days[state.days.length - 1].key : 'No days yet';
    if (typeof usage.generated_at === 'string') text += ' \u00b7 generated ' + usage.generated_at;
    if (typeof usage.timezone === 'string') text += ' (' + usage.timezone + ')';
    if (state.machines.length > 1) text += ' \u00b7 ' + state.machines.length + ' machines';
    $('window').textContent = text;
    var foot = { files: 'Figures read from usage.json beside this page.',
                 embedded: 'Figures carried in this page (opened from disk).',
                 fallback: 'Figures carried in this page: usage.json beside it could not be read.' };
    $('source').textContent = foot[source] + ' Made with tallyglow.';
    $('source').dataset.source = source;
  }

  function start() {
    var embedded = JSON.parse($('usage-data').textContent);
    load(embedded).then(function (loaded) {
      state.data = loaded.data;
      state.source = loaded.source;
      prepare(loaded.data);
      buildFilters();
      buildGrid();
      wireGrid();
      describe(loaded.data, loaded.source);
      $('app').hidden = false;
      paint();
      var scroller = $('heat-scroll');
      scroller.scrollLeft = scroller.scrollWidth;
      document.documentElement.dataset.ready = 'true';
    });
  }

  start();
})();
