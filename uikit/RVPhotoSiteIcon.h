#pragma once
// The picture of a photo-site destination kind: a framed landscape on a tile of the site's
// colour, drawn at the sizes a destination picture is shown at.

#include <QColor>
#include <QIcon>

namespace RVPhotoSiteIcon {

QIcon icon(const QColor &tile);

} // namespace RVPhotoSiteIcon
