// Imports a module from outside its own folder.
import secret from '../outside.js';

export function draw(ctx) {
  ctx.fillText(String(secret), 0, 0);
}
