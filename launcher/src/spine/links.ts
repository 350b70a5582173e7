// The links the page opens, by the names of the core's table of them: the core holds the
// addresses, so the page cannot ask for one the core would refuse. No DOM: the page's
// tests check these names against the core's table.
export const LINKS = ['online', 'issue'] as const;
export type LinkName = (typeof LINKS)[number];
