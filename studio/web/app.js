// app.js — the studio's page: the worlds, one world's maps, inventory and backups, a new
// picture's preview, the stamp and the restore, following each job to its end.
import * as api from './api.js';

const $ = (id) => document.getElementById(id);
const MAP = 128;

const state = {
  world: null,       // the world shown (its answer from the API)
  picture: null,     // the chosen File
  pictureSize: null, // {width, height} of the picture, for the suggested grid
  previewSeq: 0,     // the newest preview asked for; older answers are dropped
  newMaps: new Set(),
  jobRunning: false,
};

function show(el, on) { el.hidden = !on; }
function text(el, s) { el.textContent = s; }
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

function notice(message) {
  text($('notice'), message || '');
  show($('notice'), !!message);
}

function when(seconds) {
  if (!seconds) return 'never played';
  return `last played ${new Date(seconds * 1000).toLocaleString()}`;
}

// ---- the worlds ----

async function showWorlds() {
  state.world = null;
  location.hash = '';
  show($('world-view'), false);
  show($('worlds-view'), true);
  text($('where'), '');
  const list = $('worlds');
  list.replaceChildren();
  let worlds;
  try {
    worlds = await api.worlds();
  } catch (e) {
    notice(e.message);
    return;
  }
  notice('');
  if (worlds.length === 0) {
    list.append(el('li', { className: 'hint', textContent: 'No worlds found. Start the studio with --worlds <folder>.' }));
  }
  for (const w of worlds) {
    const icon = w.icon ? el('img', { src: api.iconUrl(w.id), alt: '' }) : el('span', { className: 'no-icon' });
    const facts = [when(w.lastPlayed), w.maps === null ? '' : `${w.maps} map${w.maps === 1 ? '' : 's'}`].filter(Boolean).join(' · ');
    const body = el('div', {},
      el('div', { className: 'title', textContent: w.name }),
      el('div', { className: 'hint', textContent: facts }));
    if (w.inUse) body.append(el('div', { className: 'busy', textContent: 'open in the game: close the game first' }));
    if (w.job) body.append(el('div', { className: 'busy', textContent: 'a job is writing to it' }));
    const item = el('li', { className: `world${w.inUse ? ' in-use' : ''}`, title: w.folder }, icon, body);
    item.dataset.worldId = w.id;
    item.addEventListener('click', () => openWorld(w.id));
    list.append(item);
  }
}

// ---- one world ----

async function openWorld(id, keepNew = false) {
  if (!keepNew) state.newMaps = new Set();
  let w;
  try {
    w = await api.world(id);
  } catch (e) {
    notice(e.message);
    return;
  }
  notice('');
  state.world = w;
  location.hash = `world=${id}`;
  show($('worlds-view'), false);
  show($('world-view'), true);
  text($('world-name'), w.name);
  text($('world-folder'), w.folder);
  text($('where'), w.name);
  const problem = w.error || (!w.inUse && !w.error && !w.hasPlayer
    ? 'This world has no local player: open it in the game once, then come back.' : '');
  text($('world-error'), problem);
  show($('world-error'), !!problem);
  renderGallery(w);
  renderInventory(w);
  renderBackups(w);
  updateStampButton();
}

function renderGallery(w) {
  const g = $('gallery');
  g.replaceChildren();
  text($('maps-total'), `(${w.maps.length})`);
  for (const m of w.maps) {
    const img = el('img', { src: api.mapUrl(w.id, m.id), alt: `map ${m.id}`, loading: 'lazy' });
    const fig = el('figure', {}, img, el('figcaption', { textContent: `${m.id}${m.painted ? '' : ' (blank)'}` }));
    fig.dataset.mapId = m.id;
    if (state.newMaps.has(m.id)) fig.className = 'new';
    g.append(fig);
  }
}

function itemLine(it) {
  const what = it.name.replace(/^minecraft:/, '').replaceAll('_', ' ');
  const parts = [what];
  if (it.title) parts.push(`“${it.title}”`);
  if (it.mapId !== null) parts.push(`map ${it.mapId}`);
  return `slot ${it.slot}: ${parts.join(' · ')}`;
}

function renderInventory(w) {
  const list = $('inventory');
  list.replaceChildren();
  if (w.inventory.length === 0) list.append(el('li', { className: 'hint', textContent: 'no maps or boxes' }));
  for (const it of w.inventory) {
    const li = el('li', { textContent: itemLine(it) });
    if (it.items && it.items.length) {
      li.append(el('ul', {}, ...it.items.map((sub) => el('li', { textContent: itemLine(sub) }))));
    }
    list.append(li);
  }
}

function renderBackups(w) {
  const list = $('backups');
  list.replaceChildren();
  if (w.backups.length === 0) list.append(el('li', { className: 'hint', textContent: 'none yet' }));
  for (const b of w.backups) {
    const button = el('button', { type: 'button', textContent: 'Restore' });
    button.disabled = w.inUse || !!w.job || state.jobRunning;
    button.dataset.backupId = b.id;
    button.addEventListener('click', () => restoreBackup(b));
    const size = b.bytes < 1048576 ? `${Math.max(1, Math.round(b.bytes / 1024))} KB` : `${(b.bytes / 1048576).toFixed(1)} MB`;
    list.append(el('li', {}, el('span', { textContent: `${new Date(b.created).toLocaleString()} · ${size}` }), button));
  }
}

// ---- the picture and its preview ----

function grid() {
  return { cols: Math.max(1, $('cols').valueAsNumber || 1), rows: Math.max(1, $('rows').valueAsNumber || 1) };
}

function updateStampButton() {
  const w = state.world;
  const ok = w && !w.inUse && !w.job && w.hasPlayer && !w.error && state.picture && !state.jobRunning &&
    !$('preview-wrap').hidden;
  $('stamp').disabled = !ok;
  const { cols, rows } = grid();
  text($('maps-count'), `${cols * rows} map${cols * rows === 1 ? '' : 's'}`);
}

// A grid of about six maps in the picture's proportions.
function suggestGrid(width, height) {
  const ratio = width / height;
  let best = { cols: 1, rows: 1, score: Infinity };
  for (let rows = 1; rows <= 8; rows++) {
    for (let cols = 1; cols <= 8; cols++) {
      const score = Math.abs(Math.log((cols / rows) / ratio)) + Math.abs(cols * rows - 6) * 0.05;
      if (score < best.score) best = { cols, rows, score };
    }
  }
  return best;
}

async function choosePicture(file) {
  if (!file) return;
  state.picture = file;
  text($('drop-text'), file.name);
  try {
    const bmp = await createImageBitmap(file);
    state.pictureSize = { width: bmp.width, height: bmp.height };
    const g = suggestGrid(bmp.width, bmp.height);
    $('cols').value = g.cols;
    $('rows').value = g.rows;
  } catch (_) {
    state.pictureSize = null; // the browser cannot show it (TGA): the studio still reads it
  }
  if ($('name').value === 'Map art') $('name').value = file.name.replace(/\.[^.]*$/, '').slice(0, 100) || 'Map art';
  await refreshPreview();
}

function pictureForm() {
  const { cols, rows } = grid();
  const form = new FormData();
  form.append('picture', state.picture);
  form.append('grid', `${cols}x${rows}`);
  form.append('fit', $('fit').value);
  return form;
}

async function refreshPreview() {
  updateStampButton();
  if (!state.picture) return;
  const seq = ++state.previewSeq;
  let blob;
  try {
    blob = await api.preview(pictureForm());
  } catch (e) {
    if (seq !== state.previewSeq) return;
    show($('preview-wrap'), false);
    text($('preview-error'), e.message);
    show($('preview-error'), true);
    updateStampButton();
    return;
  }
  if (seq !== state.previewSeq) return;
  const bmp = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  const canvas = $('preview');
  canvas.width = bmp.width;
  canvas.height = bmp.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.clearRect(0, 0, bmp.width, bmp.height);
  ctx.drawImage(bmp, 0, 0);
  drawGridLines(bmp.width, bmp.height);
  show($('preview-error'), false);
  show($('preview-wrap'), true);
  updateStampButton();
}

function drawGridLines(width, height) {
  const lines = $('grid-lines');
  lines.width = width;
  lines.height = height;
  const ctx = lines.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.85)';
  ctx.lineWidth = 2;
  ctx.setLineDash([6, 4]);
  ctx.beginPath();
  for (let x = MAP; x < width; x += MAP) { ctx.moveTo(x, 0); ctx.lineTo(x, height); }
  for (let y = MAP; y < height; y += MAP) { ctx.moveTo(0, y); ctx.lineTo(width, y); }
  ctx.stroke();
}

// ---- jobs ----

function followJob(id, title) {
  state.jobRunning = true;
  updateStampButton();
  const box = $('job');
  box.classList.remove('failed');
  delete box.dataset.state;
  text($('job-title'), title);
  text($('job-lines'), '');
  text($('job-count'), '');
  $('job-progress').value = 0;
  show(box, true);
  return new Promise((resolve) => {
    const events = api.jobEvents(id);
    const finish = (job) => {
      events.close();
      state.jobRunning = false;
      box.dataset.state = job.state;
      box.dataset.maps = job.maps.join(',');
      if (job.state === 'failed') box.classList.add('failed');
      text($('job-title'), `${title}: ${job.state === 'done' ? 'done' : 'failed'}`);
      resolve(job);
    };
    events.onmessage = (ev) => {
      const job = JSON.parse(ev.data);
      const lines = $('job-lines');
      text(lines, job.lines.join('\n'));
      lines.scrollTop = lines.scrollHeight;
      $('job-progress').max = Math.max(1, job.total);
      $('job-progress').value = job.done;
      text($('job-count'), job.total ? `${job.done} of ${job.total} maps` : '');
      if (job.state !== 'running') finish(job);
    };
    events.onerror = async () => {
      // The stream broke (the studio stopped?): ask once more for the job as it is.
      try {
        const job = await api.job(id);
        if (job.state !== 'running') finish(job);
      } catch (e) {
        events.close();
        state.jobRunning = false;
        text($('job-title'), `${title}: lost touch with the studio (${e.message})`);
        resolve(null);
      }
    };
  });
}

async function stampPicture(ev) {
  ev.preventDefault();
  const w = state.world;
  if (!w || !state.picture) return;
  const form = pictureForm();
  form.append('name', $('name').value || 'Map art');
  form.append('box', $('box').checked ? 'true' : 'false');
  form.append('backup', $('backup').checked ? 'true' : 'false');
  let started;
  try {
    started = await api.stamp(w.id, form);
  } catch (e) {
    notice(e.message);
    return;
  }
  notice('');
  const job = await followJob(started.job, 'Stamping');
  if (job) for (const id of job.maps) state.newMaps.add(id);
  await openWorld(w.id, true);
  if (job && job.state === 'done') $('gallery').querySelector('figure.new')?.scrollIntoView({ block: 'nearest' });
}

async function restoreBackup(b) {
  const w = state.world;
  if (!w) return;
  const when = new Date(b.created).toLocaleString();
  if (!window.confirm(`Put "${w.name}" back as it was at ${when}? Its current state is backed up first.`)) return;
  let started;
  try {
    started = await api.restore(w.id, b.id);
  } catch (e) {
    notice(e.message);
    return;
  }
  notice('');
  await followJob(started.job, 'Restoring');
  await openWorld(w.id);
}

// ---- wiring ----

function wire() {
  $('home').addEventListener('click', (e) => { e.preventDefault(); showWorlds(); });
  $('back').addEventListener('click', () => showWorlds());
  $('quit').addEventListener('click', async () => {
    try {
      await api.quit();
      document.body.replaceChildren(el('main', {}, el('p', { textContent: 'The studio has stopped. You can close this tab.' })));
    } catch (e) {
      notice(e.message);
    }
  });
  $('picture').addEventListener('change', (e) => choosePicture(e.target.files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    choosePicture(e.dataTransfer.files[0]);
  });
  for (const id of ['cols', 'rows', 'fit']) $(id).addEventListener('change', refreshPreview);
  $('stamp-form').addEventListener('submit', stampPicture);
}

wire();
const m = /world=([0-9a-f]+)/.exec(location.hash);
if (m) openWorld(m[1]); else showWorlds();
