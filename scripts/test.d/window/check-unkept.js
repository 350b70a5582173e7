// The start after a close that left texts not stored in fields: the line @LINE@ of the
// field that held one says which, in the page's language.
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const line = document.getElementById('@LINE@');
await until(() => (line?.textContent ?? '') !== '');
return { line: line?.textContent ?? null };
