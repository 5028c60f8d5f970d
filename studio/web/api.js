// api.js — the studio's JSON API as the page uses it. The token comes from the page's own
// address; every request carries it in the X-Tilestamp-Token header (image and event
// addresses, which cannot send headers, carry it as a query parameter).

const token = new URLSearchParams(location.search).get('token') || '';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function check(res) {
  if (res.ok) return res;
  let message = `${res.status} ${res.statusText}`;
  try {
    const body = await res.json();
    if (body && body.error) message = body.error;
  } catch (_) { /* not JSON: keep the status line */ }
  throw new ApiError(res.status, message);
}

export async function getJson(path) {
  const res = await fetch(path, { headers: { 'X-Tilestamp-Token': token } });
  return (await check(res)).json();
}

export async function postForm(path, form) {
  const res = await fetch(path, { method: 'POST', body: form, headers: { 'X-Tilestamp-Token': token } });
  return check(res);
}

export async function postJson(path, value) {
  const res = await fetch(path, {
    method: 'POST',
    body: JSON.stringify(value),
    headers: { 'X-Tilestamp-Token': token, 'Content-Type': 'application/json' },
  });
  return check(res);
}

// An address for an <img> or an EventSource.
export function withToken(path) {
  return `${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
}

export const worlds = () => getJson('/api/worlds');
export const world = (id) => getJson(`/api/worlds/${encodeURIComponent(id)}`);
export const mapUrl = (worldId, mapId) => withToken(`/api/worlds/${encodeURIComponent(worldId)}/maps/${mapId}.png`);
export const iconUrl = (worldId) => withToken(`/api/worlds/${encodeURIComponent(worldId)}/icon.jpeg`);
export const job = (id) => getJson(`/api/jobs/${encodeURIComponent(id)}`);
export const jobEvents = (id) => new EventSource(withToken(`/api/jobs/${encodeURIComponent(id)}/events`));

export async function preview(form) {
  return (await postForm('/api/preview', form)).blob();
}
export async function stamp(worldId, form) {
  return (await postForm(`/api/worlds/${encodeURIComponent(worldId)}/stamp`, form)).json();
}
export async function restore(worldId, backupId) {
  return (await postJson(`/api/worlds/${encodeURIComponent(worldId)}/restore`, { backup: backupId })).json();
}
export async function quit() {
  return (await postJson('/api/quit', {})).json();
}
