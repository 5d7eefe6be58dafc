// Page-wide behaviours installed once by the application root: no browser context menu, and no
// autocorrection in any text field, also in fields added later.

const NOT_TEXT = new Set(['checkbox', 'radio', 'button', 'file', 'range', 'color', 'submit', 'reset']);

function quieten(element: Element) {
  const fields: Element[] = [];
  if (element.matches('input, textarea')) fields.push(element);
  for (const field of element.querySelectorAll('input, textarea')) fields.push(field);
  for (const field of fields) {
    if (field instanceof HTMLInputElement && NOT_TEXT.has(field.type)) continue;
    field.setAttribute('autocorrect', 'off');
    field.setAttribute('autocapitalize', 'off');
    field.setAttribute('spellcheck', 'false');
  }
}

export function installPageBehaviours(doc: Document = document): () => void {
  const noMenu = (event: Event) => event.preventDefault();
  doc.addEventListener('contextmenu', noMenu);
  quieten(doc.body);
  const watcher = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node instanceof Element) quieten(node);
    }
  });
  watcher.observe(doc.body, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener('contextmenu', noMenu);
    watcher.disconnect();
  };
}
