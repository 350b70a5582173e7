// The save slots' pictures, asked for only near the view. A slot's picture is an address on
// the page's own origin, which the launcher serves from the slot's file; it stays the same
// while the file is unchanged. Only the cards near the view (within two cards of it) ask for
// theirs, so a long list draws at once, and the picture decodes off the page's drawing. A
// card made anew takes over its old card's picture when the address is the same, loaded or
// still waiting: nothing is asked for again. A picture that cannot be had is hidden, not
// shown broken.
import { el } from '../spine/dom';

const icons = new WeakMap<HTMLImageElement, string>(); // the pictures waiting to come into view
let iconWatch: IntersectionObserver | null = null;

function watchIcon(img: HTMLImageElement): void {
  iconWatch ??= new IntersectionObserver(
    (seen) => {
      for (const entry of seen) {
        if (!entry.isIntersecting) continue;
        const target = entry.target as HTMLImageElement;
        target.src = icons.get(target) ?? '';
        icons.delete(target);
        iconWatch?.unobserve(target);
      }
    },
    { rootMargin: '200px 0px' },
  );
  iconWatch.observe(img);
}

// The picture at `address` for a card, taken over from `old` (the card it replaces) when
// that one has the same address.
export function picture(address: string, old: HTMLElement | undefined): HTMLImageElement {
  const had = old?.querySelector<HTMLImageElement>('img.slot-icon');
  if (had && (icons.get(had) ?? had.getAttribute('src')) === address) return had;
  const img = el('img', 'slot-icon');
  img.alt = '';
  img.decoding = 'async';
  img.addEventListener('error', () => img.classList.add('hidden'));
  icons.set(img, address);
  watchIcon(img);
  return img;
}

// An element gone from the page: its picture, if still waiting, is no longer watched.
export function dropped(node: HTMLElement): void {
  const img = node.querySelector<HTMLImageElement>('img.slot-icon');
  if (img && icons.has(img)) iconWatch?.unobserve(img);
}
