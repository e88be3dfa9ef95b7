// The service's page: the listing, uploads and deletions through the
// service's own API, in the same pages of 45 files as the command's table.
// Every text from outside is set as text, never as markup.
'use strict';

(() => {
  const kPageSize = 45;
  const kMaxUploads = 5;
  const kTokenKey = 'ravlo-token';

  const $ = (id) => document.getElementById(id);
  const meta = (name) => document.querySelector(`meta[name="${name}"]`).content;
  // Relative to the page, so that the page works below a path prefix too.
  const apiURL = new URL(meta('ravlo-api'), document.baseURI);
  const privateFiles = meta('ravlo-private-files') === '1';

  const state = { page: 1, pages: 1, loads: 0, selected: new Set() };

  // TEXT with its control characters made visible as the command writes
  // them: C0 controls and DEL as \t, \n, \r or \xNN, C1 and bidirectional
  // controls as \uNNNN, so that a name can neither hide nor turn text around.
  function shown(text) {
    const hex = (c, width) => c.toString(16).padStart(width, '0');
    let out = '';
    for (const ch of String(text)) {
      const c = ch.codePointAt(0);
      if (c === 9) out += '\\t';
      else if (c === 10) out += '\\n';
      else if (c === 13) out += '\\r';
      else if (c < 0x20 || c === 0x7f) out += '\\x' + hex(c, 2);
      else if ((c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
               (c >= 0x2066 && c <= 0x2069)) {
        out += '\\u' + hex(c, 4);
      } else {
        out += ch;
      }
    }
    return out;
  }

  // Month-day and hour:minute of a "YYYY-MM-DD hh:mm:ss" time, as the
  // command's table shows it.
  function shownTime(modTime) {
    const text = String(modTime);
    return shown([text.slice(5, 10), text.slice(11, 16)].filter(Boolean).join(' '));
  }

  // NAME as one URL path element: every byte but letters, digits and "-._~"
  // percent-encoded, as the service writes its addresses.
  function pathElement(name) {
    return encodeURIComponent(name).replace(/[!'()*]/g,
        (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
  }

  function fileURL(name) {
    return new URL('files/' + pathElement(name), document.baseURI).href;
  }

  // The address of a path in an upload reply ("/files/NAME"), beside the
  // page; none for anything that would leave the service.
  function storedURL(path) {
    try {
      const url = new URL(String(path).replace(/^\//, ''), document.baseURI);
      return url.origin === location.origin ? url.href : null;
    } catch {
      return null;
    }
  }

  function element(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props);
    node.append(...children);
    return node;
  }

  // Access tokens: kept for this tab only.
  function token() {
    try {
      return sessionStorage.getItem(kTokenKey) || '';
    } catch {
      return '';
    }
  }

  function authHeaders() {
    const t = token();
    return t ? { Authorization: 'Bearer ' + t } : {};
  }

  function showTokenBar() {
    $('token-bar').hidden = token() === '';
  }

  function askToken(reason) {
    const form = $('token-form');
    $('token-reason').textContent = shown(reason);
    if (form.hidden) {
      form.hidden = false;
      $('token-input').focus();
    }
  }

  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    sessionStorage.setItem(kTokenKey, $('token-input').value.trim());
    $('token-input').value = '';
    $('token-form').hidden = true;
    showTokenBar();
    loadPage(state.page);
  });

  $('forget-token').addEventListener('click', () => {
    sessionStorage.removeItem(kTokenKey);
    showTokenBar();
    loadPage(state.page);
  });

  function parseJson(text) {
    try {
      const value = JSON.parse(text);
      return value !== null && typeof value === 'object' ? value : null;
    } catch {
      return null;
    }
  }

  // The one reading of a reply of the API: {status, statusText, body}
  // becomes {ok, text, data}. A refused token asks for another one.
  function outcome(reply, name) {
    const body = reply.body;
    if (reply.error) return { ok: false, text: reply.error };
    const ok = reply.status >= 200 && reply.status <= 299 && body && body.code === 0;
    if (ok) return { ok: true, data: body.data || {} };
    let text = '';
    if (body) {
      const failed = body.data && Array.isArray(body.data.failed) ? body.data.failed : [];
      const mine = failed.filter((f) => f && (name === undefined || f.name === name || f.name === ''));
      text = mine.map((f) => String(f.reason)).join('; ') ||
             (typeof body.message === 'string' ? body.message : '');
    }
    if (!text) text = `HTTP ${reply.status}${reply.statusText ? ' ' + reply.statusText : ''}`;
    if (reply.status === 401) askToken(text);
    return { ok: false, text };
  }

  async function callApi(method, query) {
    const url = new URL(apiURL);
    for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value);
    try {
      const response = await fetch(url, { method, headers: authHeaders(), cache: 'no-store' });
      const body = parseJson(await response.text());
      return { status: response.status, statusText: response.statusText, body };
    } catch (e) {
      return { error: '请求失败: ' + e.message };
    }
  }

  // Messages about deletions, copies and downloads.
  function note(text, failed) {
    const item = element('li', { textContent: text, className: failed ? 'failed' : '' });
    $('messages').prepend(item);
    while ($('messages').children.length > 20) $('messages').lastElementChild.remove();
  }

  // The listing.

  async function loadPage(page) {
    const load = ++state.loads;
    const reply = await callApi('GET', { page, page_size: kPageSize });
    if (load !== state.loads) return;  // a later load is on its way
    const result = outcome(reply);
    if (!result.ok) {
      $('list-error').textContent = '读取文件列表失败: ' + shown(result.text);
      $('list-error').hidden = false;
      $('file-table').hidden = true;
      $('summary').textContent = '';
      $('page-label').textContent = '';
      $('prev-page').disabled = $('next-page').disabled = true;
      return;
    }
    $('token-form').hidden = true;
    showTokenBar();
    const data = result.data;
    const files = Array.isArray(data.files) ? data.files.filter((f) => f && typeof f === 'object') : [];
    const pageSize = Number.isSafeInteger(data.page_size) && data.page_size >= 1 ? data.page_size : kPageSize;
    const total = Number.isSafeInteger(data.total) && data.total >= 0 ? data.total : files.length;
    state.page = Number.isSafeInteger(data.page) && data.page >= 1 ? data.page : page;
    state.pages = Math.max(1, Math.ceil(total / pageSize));
    if (files.length === 0 && total > 0 && state.page > state.pages) {
      loadPage(state.pages);  // the last pages went away
      return;
    }
    $('list-error').hidden = true;
    $('file-table').hidden = false;
    $('summary').textContent = `共 ${total} 个文件，第 ${state.page}/${state.pages} 页`;
    $('page-label').textContent = `${state.page}/${state.pages}`;
    $('prev-page').disabled = state.page <= 1;
    $('next-page').disabled = state.page >= state.pages;
    const start = (state.page - 1) * pageSize;
    const rows = files.map((f, i) => fileRow(f, start + i + 1));
    if (rows.length === 0) {
      rows.push(element('tr', {}, element('td', { colSpan: 6, className: 'empty', textContent: '暂无文件' })));
    }
    $('file-rows').replaceChildren(...rows);
    updateSelection();
  }

  function fileRow(file, number) {
    const name = String(file.name ?? '');
    const label = shown(name);
    const pick = element('input', { type: 'checkbox', checked: state.selected.has(name) });
    pick.setAttribute('aria-label', '选择 ' + label);
    pick.addEventListener('change', () => {
      if (pick.checked) state.selected.add(name);
      else state.selected.delete(name);
      updateSelection();
    });
    // Enter works as on every other control of the page.
    pick.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      pick.click();
    });
    const link = element('a', { href: fileURL(name), textContent: label });
    if (privateFiles) {
      link.addEventListener('click', (event) => {
        event.preventDefault();
        download(name);
      });
    }
    const copy = copyButton(fileURL(name), label);
    const remove = element('button', { type: 'button', textContent: '删除', className: 'danger' });
    remove.setAttribute('aria-label', '删除 ' + label);
    remove.addEventListener('click', () => {
      if (confirm(`确认删除 ${label}？`)) deleteFiles([name]);
    });
    return element('tr', {},
        element('td', { className: 'pick' }, pick),
        element('td', { className: 'number', textContent: String(number) }),
        element('td', { className: 'name' }, link),
        element('td', { className: 'size', textContent: shown(file.size ?? '') }),
        element('td', { className: 'time', textContent: shownTime(file.mod_time ?? '') }),
        element('td', { className: 'actions' }, copy, remove));
  }

  function updateSelection() {
    const n = state.selected.size;
    $('delete-selected').disabled = n === 0;
    $('delete-selected').textContent = n === 0 ? '删除所选' : `删除所选 (${n})`;
  }

  $('prev-page').addEventListener('click', () => loadPage(state.page - 1));
  $('next-page').addEventListener('click', () => loadPage(state.page + 1));
  $('refresh').addEventListener('click', () => loadPage(state.page));

  // Copying an address.

  async function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return;
    }
    // Plain HTTP on another host has no clipboard API.
    const area = element('textarea', { value: text, readOnly: true, className: 'visually-hidden' });
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) throw new Error('复制失败');
  }

  function copyButton(url, label) {
    const button = element('button', { type: 'button', textContent: '复制地址' });
    button.setAttribute('aria-label', '复制 ' + label + ' 的地址');
    button.addEventListener('click', async () => {
      try {
        await copyText(url);
        button.textContent = '已复制';
        setTimeout(() => { button.textContent = '复制地址'; }, 2000);
      } catch (e) {
        note(`复制 ${label} 的地址失败: ${e.message}`, true);
      }
    });
    return button;
  }

  // Private files are fetched with the token and saved from the page.
  async function download(name) {
    const label = shown(name);
    try {
      const response = await fetch(fileURL(name), { headers: authHeaders() });
      if (!response.ok) {
        const text = `HTTP ${response.status}${response.statusText ? ' ' + response.statusText : ''}`;
        if (response.status === 401) askToken(text);
        note(`下载 ${label} 失败: ${text}`, true);
        return;
      }
      const url = URL.createObjectURL(await response.blob());
      const link = element('a', { href: url, download: name, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (e) {
      note(`下载 ${label} 失败: ${e.message}`, true);
    }
  }

  // Deletions, at most five at a time like uploads.

  async function runLimited(items, work) {
    let next = 0;
    const worker = async () => {
      while (next < items.length) await work(items[next++]);
    };
    await Promise.all(Array.from({ length: Math.min(kMaxUploads, items.length) }, worker));
  }

  async function deleteFiles(names) {
    await runLimited(names, async (name) => {
      const result = outcome(await callApi('DELETE', { filename: name }), name);
      if (result.ok) {
        state.selected.delete(name);
        note(`已删除 ${shown(name)}`, false);
      } else {
        note(`删除 ${shown(name)} 失败: ${shown(result.text)}`, true);
      }
    });
    loadPage(state.page);
  }

  $('delete-selected').addEventListener('click', () => {
    const names = [...state.selected];
    const lines = names.map((name) => '  - ' + shown(name)).join('\n');
    if (confirm(`将删除以下 ${names.length} 个文件:\n${lines}\n确认删除？`)) deleteFiles(names);
  });

  // Uploads: each file its own request, at most five at a time, each with
  // its progress and then its address or its failure. A sender takes the
  // file and a progress callback and resolves to the reply form that
  // outcome() reads ({status, statusText, body} or {error}); upload() needs
  // nothing else of it.

  // One file as a multipart form with one part named "files".
  function sendForm(file, onProgress) {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', apiURL);
      try {
        for (const [key, value] of Object.entries(authHeaders())) xhr.setRequestHeader(key, value);
      } catch (e) {
        resolve({ error: '请求失败: ' + e.message });
        return;
      }
      xhr.upload.addEventListener('progress', (e) => {
        if (e.lengthComputable) onProgress(e.loaded / e.total);
      });
      xhr.addEventListener('load', () => resolve(
          { status: xhr.status, statusText: xhr.statusText, body: parseJson(xhr.responseText) }));
      xhr.addEventListener('error', () => resolve({ error: '请求失败: 网络错误' }));
      xhr.addEventListener('abort', () => resolve({ error: '请求失败: 已中止' }));
      const form = new FormData();
      form.append('files', file, file.name);
      xhr.send(form);
    });
  }

  const waiting = [];
  let running = 0;

  function uploadItem(file) {
    const label = shown(file.name);
    const progress = element('progress', { max: 1, value: 0 });
    progress.setAttribute('aria-label', '上传进度 ' + label);
    const status = element('div', { className: 'status', textContent: '等待上传' });
    const item = element('li', {}, element('span', { className: 'name', textContent: label }),
        progress, status);
    $('uploads').prepend(item);
    return { file, label, item, progress, status };
  }

  async function upload(entry) {
    entry.status.textContent = '上传中';
    const reply = await sendForm(entry.file, (done) => { entry.progress.value = done; });
    const result = outcome(reply);
    const addresses = result.ok && Array.isArray(result.data.uploaded) ?
        result.data.uploaded.map(storedURL).filter(Boolean) : [];
    if (addresses.length === 0) {
      entry.item.classList.add('failed');
      entry.status.textContent = '上传失败: ' + shown(result.ok ? '回复中没有已存储的文件' : result.text);
      return;
    }
    entry.progress.value = 1;
    entry.item.classList.add('done');
    entry.status.replaceChildren(...addresses.flatMap((url) =>
        [element('a', { href: url, textContent: url, className: 'address' }), copyButton(url, entry.label)]));
  }

  function pump() {
    while (running < kMaxUploads && waiting.length > 0) {
      const entry = waiting.shift();
      running++;
      upload(entry).finally(() => {
        running--;
        pump();
        loadPage(state.page);
      });
    }
  }

  function uploadFiles(files) {
    for (const file of files) waiting.push(uploadItem(file));
    pump();
  }

  $('pick-files').addEventListener('click', () => $('file-picker').click());
  $('file-picker').addEventListener('change', () => {
    uploadFiles([...$('file-picker').files]);
    $('file-picker').value = '';
  });

  const zone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    uploadFiles([...event.dataTransfer.files]);
  });
  // A file dropped beside the zone must not replace the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  showTokenBar();
  loadPage(1);
})();
