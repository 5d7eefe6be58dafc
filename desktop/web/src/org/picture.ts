// Turns a picked image file into the 128 × 128 PNG data URL the avatar upload sends: the largest
// centred square, scaled.
import { AVATAR_SIDE, centredSquare } from './account';

export const PICTURE_ERROR = 'Could not read that image.';

function loadImage(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(PICTURE_ERROR));
    };
    image.src = url;
  });
}

// Resolves to the data URL, or rejects with PICTURE_ERROR.
export async function preparePicture(file: Blob): Promise<string> {
  let image: HTMLImageElement;
  try {
    image = await loadImage(file);
  } catch {
    throw new Error(PICTURE_ERROR);
  }
  const { sx, sy, side } = centredSquare(image.naturalWidth, image.naturalHeight);
  if (side <= 0) throw new Error(PICTURE_ERROR);
  const canvas = document.createElement('canvas');
  canvas.width = AVATAR_SIDE;
  canvas.height = AVATAR_SIDE;
  const context = canvas.getContext('2d');
  if (!context) throw new Error(PICTURE_ERROR);
  context.drawImage(image, sx, sy, side, side, 0, 0, AVATAR_SIDE, AVATAR_SIDE);
  return canvas.toDataURL('image/png');
}
